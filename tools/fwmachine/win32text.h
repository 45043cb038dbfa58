// Short phrases for the Win32 error codes the companion tools can meet, to
// print beside the number ("error 1060 (the service does not exist)").
#pragma once

// The phrase for `code`, or "unknown error".
const char* Win32ErrorText(unsigned long code);
