// The least a command executable can do and still hand over: call run with a
// fixed launch entry and canonical path, finding out nothing about itself
// first. Every start road of the bundle is measured against it.
//
// It passes on the arguments it was given, as a launcher does, so that the
// launcher library's own work on them costs the same on every road.
#include "quireon_launcher.h"

int main(int argc, char **argv)
{
    run(L"tome-viewer", L"quireon.gui_launch", L"tome_viewer", 1, argc, argv,
        "/Applications/Quireon.app/Contents/MacOS/tome-viewer");
    return 0;
}
