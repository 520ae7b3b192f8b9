// The parameter map and the players.
#include "audio/demo_player.h"
#include "binding/groups.h"
#include "window/window.h"

namespace binding {

ClassInfo demoPlayerClass = classInfo<DemoPlayer>("DemoPlayer",
                                                  {"draw", "update", "loadDemo", "updateSyncTime", "updateSyncParams",
                                                   "addParameter", "removeParameter", "clearParameters",
                                                   "getParameterMap", "play"},
                                                  {}, false);
ClassInfo debugPlayerClass = classInfo<DebugPlayer>("DebugPlayer",
                                                    {"connectSyncEditor", "togglePlaying", "pause", "getSongPos",
                                                     "getTime", "seekTo", "seekToRow", "updateUI", "updateSyncTime"},
                                                    {}, true, {&demoPlayerClass});
ClassInfo releasePlayerClass =
    classInfo<ReleasePlayer>("ReleasePlayer", {"updateSyncTime"}, {}, true, {&demoPlayerClass});

const std::vector<Command> parameterMapCommands = {
    function<&checkParamExists>("checkParamExists", "map name"),
    function<&getParamKeys>("getParamKeys", "map output"),
    function<&getParamValue>("getParamValue", "map name"),
    function<&setParamValue>("setParamValue", "map name value"),
};

const std::vector<Command> demoPlayerCommands = {
    destructor<DemoPlayer>("delete_DemoPlayer"),
    method<&DemoPlayer::draw>("DemoPlayer_draw", "self"),
    method<&DemoPlayer::update>("DemoPlayer_update", "self"),
    method<&DemoPlayer::loadDemo>("DemoPlayer_loadDemo", "self demo"),
    method<&DemoPlayer::updateSyncTime>("DemoPlayer_updateSyncTime", "self row"),
    method<&DemoPlayer::updateSyncParams>("DemoPlayer_updateSyncParams", "self row parameters"),
    method<&DemoPlayer::addParameter>("DemoPlayer_addParameter", "self name"),
    method<&DemoPlayer::removeParameter>("DemoPlayer_removeParameter", "self name"),
    method<&DemoPlayer::clearParameters>("DemoPlayer_clearParameters", "self"),
    method<&DemoPlayer::getParameterMap>("DemoPlayer_getParameterMap", "self"),
    method<&DemoPlayer::play>("DemoPlayer_play", "self"),
    classCommandRow(demoPlayerClass),
};

const std::vector<Command> debugPlayerCommands = {
    constructor<DebugPlayer, Window&>("new_DebugPlayer", "win"),
    destructor<DebugPlayer>("delete_DebugPlayer"),
    method<&DebugPlayer::connectSyncEditor>("DebugPlayer_connectSyncEditor", "self"),
    method<&DebugPlayer::togglePlaying>("DebugPlayer_togglePlaying", "self"),
    method<&DebugPlayer::pause>("DebugPlayer_pause", "self"),
    method<&DebugPlayer::getSongPos>("DebugPlayer_getSongPos", "self"),
    method<&DebugPlayer::getTime>("DebugPlayer_getTime", "self"),
    method<&DebugPlayer::seekTo>("DebugPlayer_seekTo", "self secs"),
    method<&DebugPlayer::seekToRow>("DebugPlayer_seekToRow", "self row"),
    method<&DebugPlayer::updateUI>("DebugPlayer_updateUI", "self"),
    method<&DebugPlayer::updateSyncTime>("DebugPlayer_updateSyncTime", "self row"),
    classCommandRow(debugPlayerClass),
};

const std::vector<Command> releasePlayerCommands = {
    constructor<ReleasePlayer, Window&>("new_ReleasePlayer", "win"),
    destructor<ReleasePlayer>("delete_ReleasePlayer"),
    method<&ReleasePlayer::updateSyncTime>("ReleasePlayer_updateSyncTime", "self row"),
    classCommandRow(releasePlayerClass),
};

} // namespace binding
