#pragma once

// Preferences that every user and the system share: one XML property-list file per
// application identifier in the folder that all users share, so that the daemon, which
// runs as root whether or not anyone is logged in, reads what a user's pane wrote.
//
// Each call works on the whole file: a lookup reads and parses it, a change reads it,
// changes one entry and writes it all back. Processes coordinate through a lock on the
// file itself: a lookup reads under a shared lock, so it sees one whole version; a change
// holds the exclusive lock from its read to its write, so no other change falls between
// them and is lost. The wait for the lock is bounded: a file whose lock another holder
// keeps longer reads as missing (unless it is unchanged since this process last read it),
// and a change to it fails. A function with Copy in its
// name returns a reference the caller releases.

#include <CoreFoundation/CoreFoundation.h>

// The value under key, or NULL when key is NULL, the file cannot be located or read, is
// not a dictionary, or lacks the key.
CFPropertyListRef CFPreferences_CopySharedAppValue(CFStringRef key, CFStringRef applicationID);

// Stores value under key (a NULL value removes it) and rewrites the file. A file that held
// no dictionary is replaced by one with this one entry. True exactly when it was written.
bool CFPreferences_SetSharedAppValue(CFStringRef key, CFPropertyListRef value,
                                     CFStringRef applicationID);

// One change of several entries, under one hold of the lock from the read to the write:
// each entry of values is stored, each entry of valuesIfAbsent only where the file holds
// nothing under its key yet (either may be NULL). A file that held no dictionary is
// replaced by one with these entries. True exactly when it was written.
bool CFPreferences_MergeSharedAppValues(CFDictionaryRef values, CFDictionaryRef valuesIfAbsent,
                                        CFStringRef applicationID);

// The whole file, every container and leaf mutable; an empty dictionary when the file is
// missing, unreadable or no dictionary; NULL only when the file cannot be located.
CFMutableDictionaryRef CFPreferences_CopySharedPrefsDictionary(CFStringRef applicationID);

// Replaces the file's content with dictionary. False without touching the file when
// dictionary is NULL or the file cannot be located; else true exactly when it was written.
bool CFPreferences_SetSharedPrefsDictionary(CFDictionaryRef dictionary, CFStringRef applicationID);
