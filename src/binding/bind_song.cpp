// The Song.
#include "audio/song.h"
#include "binding/groups.h"

namespace binding {

// A default argument is not part of a constructor's type, so the form without rows_per_beat is
// bound separately and gets Song's default of 8. Of the length queries only getLength is bound,
// and it waits for the decode.
Group songGroup = Group().add(
    bindClass<Song>("Song")
        .constructor<std::string, double, int>("path bpm rows_per_beat")
        .constructor<std::string, double>("path bpm")
        .destructor()
        .method<&Song::play>("play")
        .method<&Song::pause>("pause")
        .method<&Song::stop>("stop")
        .method<&Song::toggle>("toggle")
        .method<&Song::seek>("seek", "seconds")
        .method<&Song::getTime>("getTime")
        .method<&Song::getLength>("getLength")
        .method<&Song::getBPM>("getBPM")
        .method<&Song::getBeat>("getBeat")
        .method<&Song::getRow>("getRow")
        .method<&Song::setRow>("setRow", "row"));

} // namespace binding
