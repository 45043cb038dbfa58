// Deletes a file now, or at the next reboot when it is in use.
#pragma once

void FileDeleteOrDefer(const char* path);
