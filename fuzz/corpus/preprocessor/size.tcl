set f [new_File $path]
proc process_shader {p} { File_size_set [new_File $p] 1000; return [File_c_str [new_File $p]] }