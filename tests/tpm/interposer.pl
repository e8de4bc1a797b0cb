# Something on the way to a swtpm, reached as a swtpm is: it listens on two
# loopback ports of its own, P for commands and P + 1 for the control
# channel, and passes everything on to the swtpm's ports, a connection for
# each connection. Arguments: P, the swtpm's command port, and a mode:
#   hold-sign:FILE  passes on no response to TPM2_Sign: it creates FILE and
#                   waits for the client to go, so that the TPM seems to
#                   hold the Sign for as long as the client waits.
# It prints "ready" once it listens, and runs until it is ended.
use strict;
use IO::Select;
use IO::Socket::INET;
my ($port, $tpm_port, $mode) = @ARGV;
$mode //= "";
$SIG{CHLD} = "IGNORE";
$| = 1;
my @listen = map {
  IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port + $_, Listen => 8,
                        ReuseAddr => 1) or exit 1
} (0, 1);
print "ready\n";
sub take { my ($from, $n) = @_; my $data = "";
  while (length $data < $n) { sysread($from, $data, $n - length $data, length $data) or return; }
  return $data; }
# The control channel: bytes both ways, as they come.
sub pass_through { my ($client, $tpm) = @_;
  my $both = IO::Select->new($client, $tpm);
  while (1) {
    for my $from ($both->can_read) {
      my $to = $from == $client ? $tpm : $client;
      sysread($from, my $data, 4096) or return;
      syswrite($to, $data);
    }
  } }
# Commands: one TPM command at a time, its response back.
sub commands { my ($client, $tpm) = @_;
  while (defined(my $head = take($client, 10))) {
    my $body = take($client, unpack("N", substr($head, 2, 4)) - 10); return unless defined $body;
    my $code = unpack("N", substr($head, 6, 4));
    syswrite($tpm, $head . $body);
    my $answer = take($tpm, 10); return unless defined $answer;
    my $rest = take($tpm, unpack("N", substr($answer, 2, 4)) - 10); return unless defined $rest;
    if ($mode =~ /^hold-sign:(.*)/ && $code == 0x15D) {
      open(my $marker, ">", $1) or exit 1; close($marker);
      1 while sysread($client, my $ignored, 1);
      return;
    }
    syswrite($client, $answer . $rest);
  } }
my $select = IO::Select->new(@listen);
while (1) {
  for my $ready ($select->can_read) {
    my $client = $ready->accept or next;
    my $control = $ready == $listen[1];
    if (fork() == 0) {
      my $tpm = IO::Socket::INET->new(PeerAddr => "127.0.0.1",
                                      PeerPort => $tpm_port + ($control ? 1 : 0)) or exit 1;
      $control ? pass_through($client, $tpm) : commands($client, $tpm);
      exit 0;
    }
    close($client);
  }
}
