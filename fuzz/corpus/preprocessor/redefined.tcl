proc process_shader {path} {
    set f [new_File $path]
    rename new_File made
    set g [made shaders/common.glsl]
    proc set {name args} {}
    set h [made shaders/common.glsl]
    return [File_c_str $f]
}
