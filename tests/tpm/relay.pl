# A TPM reached through tpm2-tss's cmd TCTI: reads TPM commands on standard
# input, sends each one to the swtpm whose command port is the argument, and
# writes its response back, until EOF. It holds one connection to the TPM for
# as long as the TCTI is open, as a process holds /dev/tpm0.
use strict;
use IO::Socket::INET;
my $tpm = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0]) or exit 1;
sub take { my ($from, $n) = @_; my $data = "";
  while (length $data < $n) { sysread($from, $data, $n - length $data, length $data) or return; }
  return $data; }
# One TPM command from standard input to the TPM, its response back, until EOF.
while (defined(my $head = take(\*STDIN, 10))) {
  my $body = take(\*STDIN, unpack("N", substr($head, 2, 4)) - 10); last unless defined $body;
  syswrite($tpm, $head . $body);
  my $answer = take($tpm, 10); last unless defined $answer;
  my $rest = take($tpm, unpack("N", substr($answer, 2, 4)) - 10); last unless defined $rest;
  syswrite(STDOUT, $answer . $rest);
}
