# Runs one tcltest file and exits non-zero when any of its tests failed.
package require tcltest 2.5
namespace import ::tcltest::*

set file [lindex $argv 0]
source [file join [file dirname [info script]] support.tcl]
configure -singleproc 1 -verbose {error skip}
set ::argv0 $file
source $file
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
