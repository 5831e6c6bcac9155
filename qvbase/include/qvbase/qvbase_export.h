// Export macros of libqvbase.so. The library is built with hidden visibility;
// only what carries QVBASE_API is part of its interface.
#pragma once

#define QVBASE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QVBASE_EXTERN_C extern "C"
#else
#define QVBASE_EXTERN_C
#endif
