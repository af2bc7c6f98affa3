#!/usr/bin/perl
# The reference answer for relay discovery: SpamAssassin's own Received: parser.
#
# Reads many message files (paths as arguments, or one per line on stdin) in one Perl
# process, as SpamAssassin starts slowly, parses each with Mail::SpamAssassin and prints
# one line per file:
#
#   FILE <tab> ADDRESS
#
# where ADDRESS is the connecting address of the first untrusted relay (the relay that
# handed the message to the declared own servers, X-Spam-Relays-Untrusted), or empty when
# every parsed relay is trusted. With --relays two more tab-separated fields follow: the
# trusted and the untrusted relays as SpamAssassin writes them ("[ ip=... rdns=... ]").
#
# SpamAssassin runs with no rules, no plugins, no network tests and no user state: the
# configuration is the text given here only, so nothing of this machine's site rules or of
# a user's preferences leaks in. --trusted names the own servers' addresses or networks
# (comma- or blank-separated, as trusted_networks takes them); they serve as
# internal_networks too. SpamAssassin always trusts 127/8 on top of them. A line on stdin
# may also be "FILE<tab>NETWORKS": that file is then read with those networks instead, so
# one run serves messages of different owners.
#
# A file that cannot be read gives "FILE <tab> !error: reason" and the run goes on.
use strict;
use warnings;

use File::Temp qw(tempdir);
use Getopt::Long qw(GetOptions);

use Mail::SpamAssassin;
use Mail::SpamAssassin::PerMsgStatus;

my $trusted = '';
my $show_relays = 0;
my $help = 0;
GetOptions(
  'trusted=s' => \$trusted,
  'relays'    => \$show_relays,
  'help'      => \$help,
) or usage(2);
usage(0) if $help;

sub usage {
  my ($status) = @_;
  print STDERR "usage: sa_relay.pl [--trusted NETS] [--relays] [FILE...]\n"
    . "(no FILE: one path per line on stdin, or PATH<tab>NETWORKS)\n";
  exit $status;
}

sub networks {
  my ($text) = @_;
  return join(' ', grep { length } split(/[\s,]+/, $text // ''));
}

# An empty rules folder and preferences file: the only configuration is config_text.
my $empty = tempdir('sa-relay-XXXXXX', TMPDIR => 1, CLEANUP => 1);
open(my $prefs, '>', "$empty/user_prefs") or die "sa_relay.pl: $empty/user_prefs: $!\n";
close($prefs);

# One SpamAssassin object per distinct set of networks, made when first needed.
my %instances;

sub instance {
  my ($nets) = @_;
  return $instances{$nets} if $instances{$nets};
  # Only Received: headers count, as for relay discovery: no X-Originating-IP and the like.
  my $config = "clear_originating_ip_headers\n";
  # Unconfigured, SpamAssassin guesses the trust boundary from private addresses and
  # authentication; configured, it follows the declared networks only.
  $config .= "trusted_networks $nets\ninternal_networks $nets\n" if length $nets;
  my $sa = Mail::SpamAssassin->new({
    config_text          => $config,
    rules_filename       => $empty,
    site_rules_filename  => $empty,
    userprefs_filename   => "$empty/user_prefs",
    userstate_dir        => $empty,
    local_tests_only     => 1,
    dont_copy_prefs      => 1,
    home_dir_for_helpers => $empty,
  });
  $sa->init(0);
  $instances{$nets} = $sa;
  return $sa;
}

sub read_file {
  my ($path) = @_;
  open(my $fh, '<:raw', $path) or return (undef, "$!");
  local $/;
  my $text = <$fh>;
  close($fh);
  return ($text, undef);
}

sub relay_text {
  my ($relays) = @_;
  return join(' ', map { $_->{as_string} } @{$relays || []});
}

sub answer {
  my ($path, $nets) = @_;
  my ($text, $error) = read_file($path);
  return "!error: $error" unless defined $text;
  my $sa = instance($nets);
  my $msg = $sa->parse($text, 1);
  my $status = Mail::SpamAssassin::PerMsgStatus->new($sa, $msg);
  $status->extract_message_metadata();
  my $untrusted = $status->{relays_untrusted} || [];
  my $line = @$untrusted ? ($untrusted->[0]{ip} // '') : '';
  if ($show_relays) {
    $line .= "\t" . relay_text($status->{relays_trusted}) . "\t" . relay_text($untrusted);
  }
  $status->finish();
  $msg->finish();
  return $line;
}

my @paths = @ARGV;
my $from_stdin = !@paths;
$| = 1;
my $default_nets = networks($trusted);
while (1) {
  my ($path, $nets) = (undef, $default_nets);
  if ($from_stdin) {
    my $line = <STDIN>;
    last unless defined $line;
    $line =~ s/\r?\n\z//;
    next unless length $line;
    ($path, my $own) = split(/\t/, $line, 2);
    $nets = networks($own) if defined $own;
  } else {
    last unless @paths;
    $path = shift @paths;
  }
  print "$path\t" . answer($path, $nets) . "\n";
}
