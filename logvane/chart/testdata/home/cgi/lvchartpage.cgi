#!/usr/bin/perl
# Stub page script for the chart tests: answers a CGI page that lists its arguments.
print "Content-type: text/plain\n\n";
print "script:$0\n";
print "page-args:", scalar(@ARGV), "\n";
print "arg:$_\n" for @ARGV;
