// Deletes a file now, or at the next reboot when it is in use.
#pragma once

// 1 when the file is gone, or waits for the next reboot to go; 0 when it
// stays where it is (its deferral refused): the caller fails its step, so
// the removal rolls back instead of ending with the file left for good.
int FileDeleteOrDefer(const char* path);

// The attributes (read-only, hidden, system) that a file FileDeleteOrDefer
// took away in this process had, so that the file restored in its place
// keeps them; 0 when it had none, or no such file was taken.
unsigned long FileDeletedAttributes(const char* path);
