// WebView2.h includes the Windows SDK's EventToken.h, which mingw-w64 before version 11 lacks. This
// folder is searched after the compiler's own, so a toolchain that has the header uses its own.
#pragma once
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
