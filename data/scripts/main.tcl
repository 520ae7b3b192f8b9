# Karvelin's main script.
package require ruvon
puts stderr "INFO: ruvon [package present ruvon]"
exit 0
