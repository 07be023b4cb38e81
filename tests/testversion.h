#pragma once

// The program's version from the build's version macros (the project() line of CMakeLists.txt), as the
// About box shows it and as --version prints it.
#define VELMORA_TEST_TEXT(x) #x
#define VELMORA_TEST_NUMBER(x) VELMORA_TEST_TEXT(x)

inline constexpr int VersionParts[] = {VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH,
                                       VELMORA_VERSION_TWEAK};
// "Version 1.0.2 Build 14"
inline constexpr char AboutVersionText[] = "Version " VELMORA_TEST_NUMBER(VELMORA_VERSION_MAJOR) "." VELMORA_TEST_NUMBER(
    VELMORA_VERSION_MINOR) "." VELMORA_TEST_NUMBER(VELMORA_VERSION_PATCH) " Build " VELMORA_TEST_NUMBER(VELMORA_VERSION_TWEAK);
// "1.0.2.14"
inline constexpr char DottedVersionText[] = VELMORA_TEST_NUMBER(VELMORA_VERSION_MAJOR) "." VELMORA_TEST_NUMBER(
    VELMORA_VERSION_MINOR) "." VELMORA_TEST_NUMBER(VELMORA_VERSION_PATCH) "." VELMORA_TEST_NUMBER(VELMORA_VERSION_TWEAK);
