/*
 * Shared by the fuzz targets: FUZZ_CHECK writes the failed condition with its file and line to
 * stderr and aborts, and bytesOf turns the fuzzer's raw input into a QByteArray.
 */
#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

// A broken property aborts; libFuzzer then saves the input that broke it.
#define FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (false)

namespace velmora::fuzz {

// The size is cast to qsizetype, and a size of zero gives an empty array.
inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace velmora::fuzz
