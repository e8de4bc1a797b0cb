// A stand-in for a library that the program opens at run time: built under
// that library's soname, it opens but holds none of its functions, as a
// broken or foreign install would. Two functions of its own, for the
// loader's test.
extern "C" int ardo_stand_in_answer();
extern "C" int ardo_stand_in_other();

extern "C" int ardo_stand_in_answer() { return 42; }
extern "C" int ardo_stand_in_other() { return 7; }
