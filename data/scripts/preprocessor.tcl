# Shader preprocessor: runs in its own bare interpreter with the ruvon package.
# The engine calls process_shader with a path such as shaders/post.glsl and
# compiles what it returns, after its own "#version" and stage define.
#
# Expands lines of the form
#     #include "name"
# with the file shaders/name, recursively, each file at most once per shader.
# GLSL's #line takes a source-string number instead of a file name, so every
# shader numbers its files: 0 is the shader file itself, then 1, 2, ... in the
# order the includes are first met. The list is written as comments at the top
# of the result, so a driver message "3:12(5): error" reads as line 12 of the
# file numbered 3. A missing include becomes an #error naming it, which fails
# the compile at the include line; it is listed with the files all the same.

namespace eval shaderpp {
    variable seen {}
    variable sources {}
}

# The text of a file below the asset directory.
proc shaderpp::readAsset {path} {
    set file [new_File $path]
    set text [File_c_str $file]
    delete_File $file
    return [string map [list "\r\n" "\n"] $text]
}

# Whether a readable file exists below the asset directory (a File of a
# missing or unreadable path, a directory or a FIFO would end the program).
proc shaderpp::assetExists {path} {
    set full [buildDataPath $path]
    return [expr {[file isfile $full] && [file readable $full]}]
}

# Appends the expanded text of $path, numbered $number, to the variable out.
proc shaderpp::expand {path number outVar} {
    variable seen
    variable sources
    upvar 1 $outVar out

    append out "#line 1 $number\n"
    set lineNo 0
    foreach line [split [readAsset $path] "\n"] {
        incr lineNo
        if {![regexp {^\s*#\s*include\s+"([^"]+)"\s*(//.*)?$} $line -> name]} {
            append out $line "\n"
            continue
        }
        set included shaders/$name
        if {[dict exists $seen $included]} {
            # Already in this shader: an empty line keeps the numbering.
            append out "\n"
            continue
        }
        if {![assetExists $included]} {
            append out "#error missing include \"$name\"\n"
            # Listed all the same, so that a watch over the shader's files
            # sees it when it is written.
            if {$included ni $sources} {
                lappend sources $included
            }
            continue
        }
        set includedNumber [llength $sources]
        dict set seen $included $includedNumber
        lappend sources $included
        expand $included $includedNumber out
        # Back in this file, on the line after the include.
        append out "#line [expr {$lineNo + 1}] $number\n"
    }
}

proc process_shader {path} {
    set shaderpp::seen [dict create $path 0]
    set shaderpp::sources [list $path]
    set body ""
    shaderpp::expand $path 0 body
    set header ""
    set number 0
    foreach source $shaderpp::sources {
        append header "// source $number: $source\n"
        incr number
    }
    return $header$body
}
