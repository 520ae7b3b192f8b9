proc process_shader {path} {
    set f [new_File $path]
    set text [File_c_str $f]
    delete_File $f
    set out ""
    foreach line [split $text \n] {
        if {[regexp {^#include "(.*)"} $line -> name]} {
            set g [new_File shaders/include/$name]
            append out [File_c_str $g]
            delete_File $g
        } else {
            append out $line\n
        }
    }
    return $out
}
