// The removal lock marker: the file `<manifest>.lock` beside the manifest,
// where every tool that finds the manifest finds it too.
//
// Its first line is the absolute journal directory of the removal that
// holds it; each later line is a word, a blank and a text, the last line of
// a word counting:
//   scratch DIR   the run's scratch directory (the journal lives in it)
//   patch NAME    the patch being removed
//   key KEY       that patch's own uninstall entry (deleted after the commit)
//   restart 0|1   1 once the run may have stopped the product's service
//   journal open|closed  open once the patch's journal is started, before
//                 its first change; closed once it is finished (committed
//                 or wholly rolled back), before it is deleted
//   done          the removal step ended: nothing is left to finish
// Every line is on disk before the change it announces. A removal holds the
// marker open without sharing for its whole removal step: the open handle
// is the lock, and the system drops it when the process dies, so a marker
// that is present but not held belongs to a removal that died.
#pragma once

#include "platform/win32.h"

#include <string>

enum MarkerOpenResult {
    MarkerNone = 0,       // no marker there
    MarkerHeldHere = 1,   // opened: this run holds it now
    MarkerBusy = 2,       // another run holds it
    MarkerError = 3,      // it could not be opened for another reason
    MarkerUnreadable = 4, // opened, but its text could not be read: it stays
};

// What a marker says.
struct MarkerRecord {
    std::string journalDir;
    std::string scratchDir;
    std::string patch;
    std::string addRemoveKey;
    int restart = 0;
    // A journal was started and not yet finished: when its directory is
    // missing, the removal's changes cannot be undone.
    int journalOpen = 0;
    // The last journal was finished (committed or wholly rolled back).
    int journalClosed = 0;
    int done = 0;
};

// Reads a marker's text (what a reader that does not lock it found) into
// `record`; only whole lines count.
void MarkerParse(const std::string& text, MarkerRecord* record);
// `<manifestPath>.lock`, made absolute against the current directory, into
// `out`; 0 when it does not fit.
int MarkerPathOf(const char* manifestPath, std::string* out);
// Takes a dead removal's marker: opens it without sharing and reads it.
// MarkerHeldHere with *record filled, or why not. A read that fails (a
// scanner's lock, a bad sector) is tried again over a moment, then gives
// MarkerUnreadable with the system's error in `error` (optional): the
// marker is let go, never taken for an empty one.
int MarkerTakeDead(const char* manifestPath, MarkerRecord* record, DWORD* error = nullptr);
// Makes a new marker for this run's removal step and holds it: its first
// line names `journalDir`, the next `scratchDir`, both on disk on return.
// MarkerHeldHere, MarkerBusy when a marker is there already (held or not),
// MarkerError when it cannot be made.
int MarkerCreate(const char* manifestPath, const char* journalDir, const char* scratchDir);
// Appends "word text" to the held marker and makes it durable. 1 when it
// is on disk (or no marker is held); 0 when it could not be written.
int MarkerNote(const char* word, const char* text);
// Lets the marker go: closes it, and deletes it when `remove` is set
// (after a line "done", so a run that opens it in between leaves it be).
void MarkerRelease(int remove);
// 1 while this run holds a marker.
int MarkerIsHeld(void);
