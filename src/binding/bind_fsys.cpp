// The file layer: asset source, listings, path helpers and File.
#include "binding/groups.h"
#include "fsys/fsys.h"

namespace binding {

template <>
struct EnumName<fsys::FileSourceType> {
    static constexpr const char* name = "fsys::FileSourceType";
};

namespace {

// The data field travels as text: up to its first NUL, never past the buffer.
std::string dataGet(fsys::File* self)
{
    return self->getDataText();
}

void dataSet(fsys::File* self, const char* data)
{
    if (self)
        self->setDataText(data);
}

} // namespace

ClassInfo fileClass = classInfo<fsys::File>(
    "File", {"print", "reload", "c_str", "getBasename", "beenModified", "getLastModified", "getFilePath", "getFullPath"},
    {"data", "size"});

const std::vector<Command> fileCommands = {
    function<&fsys::setAssetSource>("setAssetSource", "type sourceName"),
    function<&fsys::getAssetSourceDir>("getAssetSourceDir"),
    function<&fsys::listDirectoryFiles>("listDirectoryFiles", "path entries"),
    function<&fsys::listDirectoryDirs>("listDirectoryDirs", "path entries"),
    function<&fsys::extractBasename>("extractBasename", "path"),
    function<&fsys::buildDataPath>("buildDataPath", "path"),
    setterRow<&dataSet>("File_data_set", "self data"),
    function<&dataGet>("File_data_get", "self"),
    setter<&fsys::File::size>("File_size_set", "self size"),
    getter<&fsys::File::size>("File_size_get"),
    constructor<fsys::File, std::string>("new_File", "path"),
    destructor<fsys::File>("delete_File"),
    method<&fsys::File::print>("File_print", "self"),
    method<&fsys::File::reload>("File_reload", "self"),
    method<&fsys::File::c_str>("File_c_str", "self"),
    method<&fsys::File::getBasename>("File_getBasename", "self"),
    method<&fsys::File::beenModified>("File_beenModified", "self"),
    method<&fsys::File::getLastModified>("File_getLastModified", "self"),
    method<&fsys::File::getFilePath>("File_getFilePath", "self"),
    method<&fsys::File::getFullPath>("File_getFullPath", "self"),
    classCommandRow(fileClass),
};

namespace {

Tcl_Obj* readSourceType()
{
    return Tcl_NewIntObj(fsys::assetSourceType);
}

Status writeSourceType(Tcl_Obj* value)
{
    int type;
    Status status = toInt(nullptr, value, &type);
    if (status == Ok)
        fsys::assetSourceType = static_cast<fsys::FileSourceType>(type);
    return status;
}

Tcl_Obj* readSourceName()
{
    return Tcl_NewStringObj(fsys::assetSourceName.data(), static_cast<int>(fsys::assetSourceName.size()));
}

Status writeSourceName(Tcl_Obj* value)
{
    int length;
    const char* text = Tcl_GetStringFromObj(value, &length);
    fsys::assetSourceName.assign(text, length);
    return Ok;
}

} // namespace

const std::vector<LinkedVariable> fileVariables = {
    {"assetSourceType", "fsys::assetSourceType", "fsys::FileSourceType", readSourceType, writeSourceType},
    {"assetSourceName", "fsys::assetSourceName", "std::string", readSourceName, writeSourceName},
};

} // namespace binding
