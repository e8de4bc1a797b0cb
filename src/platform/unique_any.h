// One owner for a handle of any kind, on the model of wil's unique_any
// (include/wil/resource.h): closed once, when the owner goes, and only when
// it holds one; movable, never copied; put() for out-parameters, release()
// where ownership passes on. Each kind of handle is a named type over it:
//
//   using UniqueFd = UniqueAny<int, CloseFd, -1>;
//
// A handle whose close needs more than the handle (a TPM object needs its
// connection) has a closer with state: UniqueResource<Closer>, where Closer
// names the handle type as `Value`, its invalid value as `kInvalid`, and
// closes with operator().
#pragma once

#include <utility>

template <typename Closer>
class UniqueResource {
 public:
  using Value = typename Closer::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) { held_.value = value; }
  explicit UniqueResource(Closer closer, Value value = Closer::kInvalid)
      : held_{std::move(closer), value} {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept
      : held_{std::move(other.closer()), other.release()} {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset();
      closer() = std::move(other.closer());
      held_.value = other.release();
    }
    return *this;
  }

  Value get() const { return held_.value; }
  explicit operator bool() const { return held_.value != Closer::kInvalid; }

  // For an out-parameter: closes what is held, then lends the slot.
  Value* put() {
    reset();
    return &held_.value;
  }

  // Gives the handle up without closing it, for a call that takes it over.
  [[nodiscard]] Value release() {
    const Value value = held_.value;
    held_.value = Closer::kInvalid;
    return value;
  }

  void reset(Value value = Closer::kInvalid) {
    const Value old = held_.value;
    held_.value = value;
    if (old != Closer::kInvalid) closer()(old);
  }

 protected:
  Closer& closer() { return held_; }

 private:
  // The closer as a base, so that one without state takes no room.
  struct Held : Closer {
    Value value = Closer::kInvalid;
  };
  Held held_;
};

// The closer of a handle that its close function alone releases. The close
// function's result, if it has one, is of no use to an owner going away.
template <typename T, auto Close, T Invalid>
struct FunctionCloser {
  using Value = T;
  static constexpr T kInvalid = Invalid;
  void operator()(T value) const { (void)Close(value); }
};

template <typename T, auto Close, T Invalid = T{}>
using UniqueAny = UniqueResource<FunctionCloser<T, Close, Invalid>>;
