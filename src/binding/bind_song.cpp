// The Song.
#include "audio/song.h"
#include "binding/groups.h"

namespace binding {

ClassInfo songClass = classInfo<Song>(
    "Song", {"play", "pause", "stop", "toggle", "seek", "getTime", "getLength", "getBPM", "getBeat", "getRow", "setRow"},
    {});

const std::vector<Command> songCommands = {
    overloaded("new_Song",
               {
                   constructor<Song, std::string, double>("new_Song", "path bpm"),
                   constructor<Song, std::string, double, int>("new_Song", "path bpm rows_per_beat"),
               },
               {"Song::Song(std::string,double,int)", "Song::Song(std::string,double)"}),
    destructor<Song>("delete_Song"),
    method<&Song::play>("Song_play", "self"),
    method<&Song::pause>("Song_pause", "self"),
    method<&Song::stop>("Song_stop", "self"),
    method<&Song::toggle>("Song_toggle", "self"),
    method<&Song::seek>("Song_seek", "self seconds"),
    method<&Song::getTime>("Song_getTime", "self"),
    method<&Song::getLength>("Song_getLength", "self"),
    method<&Song::getBPM>("Song_getBPM", "self"),
    method<&Song::getBeat>("Song_getBeat", "self"),
    method<&Song::getRow>("Song_getRow", "self"),
    method<&Song::setRow>("Song_setRow", "self row"),
    classCommandRow(songClass),
};

} // namespace binding
