# A TPM reached through tpm2-tss's cmd TCTI: reads TPM commands on standard
# input, sends each one to the swtpm whose command port is the argument, and
# writes its response back, until EOF. It holds one connection to the TPM for
# as long as the TCTI is open, as a process holds /dev/tpm0.
#
# A second argument makes it misbehave:
#   endorsement  stands for someone on the bus who puts another key in the
#                storage key's place: each TPM2_CreatePrimary goes to the
#                endorsement hierarchy, whose seed makes another key of the
#                same form.
#   hold:FILE    passes on no response to TPM2_Load: it creates FILE and waits
#                for the client to go, so that the client can be killed while
#                the TPM holds what it loaded.
use strict;
use IO::Socket::INET;
my $tpm = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0]) or exit 1;
my $mode = $ARGV[1] // "";
sub take { my ($from, $n) = @_; my $data = "";
  while (length $data < $n) { sysread($from, $data, $n - length $data, length $data) or return; }
  return $data; }
# One TPM command from standard input to the TPM, its response back, until EOF.
while (defined(my $head = take(\*STDIN, 10))) {
  my $body = take(\*STDIN, unpack("N", substr($head, 2, 4)) - 10); last unless defined $body;
  my $code = unpack("N", substr($head, 6, 4));
  # TPM2_CreatePrimary's first parameter: TPM_RH_OWNER becomes TPM_RH_ENDORSEMENT.
  substr($body, 0, 4) = pack("N", 0x4000000B) if $mode eq "endorsement" && $code == 0x131;
  syswrite($tpm, $head . $body);
  my $answer = take($tpm, 10); last unless defined $answer;
  my $rest = take($tpm, unpack("N", substr($answer, 2, 4)) - 10); last unless defined $rest;
  if ($mode =~ /^hold:(.*)/ && $code == 0x157) {
    open(my $marker, ">", $1) or exit 1; close($marker);
    1 while sysread(STDIN, my $ignored, 1);
    exit;
  }
  syswrite(STDOUT, $answer . $rest);
}
