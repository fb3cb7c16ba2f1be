// Symbol visibility for libsoftedge. The library is compiled with hidden
// visibility; exactly the names of its public interface carry SOFTEDGE_API.
#pragma once

#if defined(_WIN32)
#define SOFTEDGE_API
#else
#define SOFTEDGE_API __attribute__((visibility("default")))
#endif
