#pragma once

// The window lives in a module of its own (libvelmora-window.so) that the program loads only when it opens
// the window, so that a command loads QtCore and not the widgets, the GUI and the display libraries.
// The entry point's name carries the version: a module of another version is refused by name, not called.
#define VELMORA_WINDOW_CAT2(a, b, c, d) velmora_window_main_##a##_##b##_##c##_##d
#define VELMORA_WINDOW_CAT(a, b, c, d) VELMORA_WINDOW_CAT2(a, b, c, d)
#define VELMORA_WINDOW_ENTRY \
    VELMORA_WINDOW_CAT(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH, VELMORA_VERSION_TWEAK)
#define VELMORA_WINDOW_STR2(x) #x
#define VELMORA_WINDOW_STR(x) VELMORA_WINDOW_STR2(x)
#define VELMORA_WINDOW_ENTRY_NAME VELMORA_WINDOW_STR(VELMORA_WINDOW_ENTRY)

constexpr char VelmoraWindowModuleName[] = "libvelmora-window.so";

// Opens the main window and runs it until it is closed; returns the exit code.
extern "C" __attribute__((visibility("default"))) int VELMORA_WINDOW_ENTRY(int argc, char *argv[]);
