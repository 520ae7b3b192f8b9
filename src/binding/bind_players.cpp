// The parameter map and the players.
#include "binding/groups.h"
#include "player/demo_player.h"
#include "window/window.h"

namespace binding {

// These are free functions that take the map as their first argument, so a script passes the map
// it works on with each call, for instance the one it got from a player's getParameterMap.
Group parameterMapGroup =
    Group()
        .function<&checkParamExists>("checkParamExists", "map name")
        .function<&getParamKeys>("getParamKeys", "map output")
        .function<&getParamValue>("getParamValue", "map name")
        .function<&setParamValue>("setParamValue", "map name value");

// DemoPlayer is bound without a constructor, so a script creates a DebugPlayer or a ReleasePlayer,
// each from a Window, and both name DemoPlayer as their base. Shared methods are listed once on
// the base; updateSyncTime is listed again on both derived classes. The quoted names are what
// scripts call and are independent of the C++ names: renaming a member breaks the build here, but
// changing a string breaks scripts only when they run. A member that gains an overload needs a
// cast to choose one, since its bare address becomes ambiguous.
Group playerGroup =
    Group()
        .add(bindClass<DemoPlayer>("DemoPlayer")
                 .destructor()
                 .method<&DemoPlayer::draw>("draw")
                 .method<&DemoPlayer::update>("update")
                 .method<&DemoPlayer::loadDemo>("loadDemo", "demo")
                 .method<&DemoPlayer::updateSyncTime>("updateSyncTime", "row")
                 .method<&DemoPlayer::updateSyncParams>("updateSyncParams", "row parameters")
                 .method<&DemoPlayer::addParameter>("addParameter", "name")
                 .method<&DemoPlayer::removeParameter>("removeParameter", "name")
                 .method<&DemoPlayer::clearParameters>("clearParameters")
                 .method<&DemoPlayer::getParameterMap>("getParameterMap")
                 .method<&DemoPlayer::play>("play"))
        .add(bindClass<DebugPlayer>("DebugPlayer")
                 .base<DemoPlayer>()
                 .constructor<Window&>("win")
                 .destructor()
                 .method<&DebugPlayer::connectSyncEditor>("connectSyncEditor")
                 .method<&DebugPlayer::togglePlaying>("togglePlaying")
                 .method<&DebugPlayer::pause>("pause")
                 .method<&DebugPlayer::getSongPos>("getSongPos")
                 .method<&DebugPlayer::getTime>("getTime")
                 .method<&DebugPlayer::seekTo>("seekTo", "secs")
                 .method<&DebugPlayer::seekToRow>("seekToRow", "row")
                 .method<&DebugPlayer::updateUI>("updateUI")
                 .method<&DebugPlayer::updateSyncTime>("updateSyncTime", "row"))
        .add(bindClass<ReleasePlayer>("ReleasePlayer")
                 .base<DemoPlayer>()
                 .constructor<Window&>("win")
                 .destructor()
                 .method<&ReleasePlayer::updateSyncTime>("updateSyncTime", "row"));

} // namespace binding
