#pragma once

// An open file descriptor with reads and writes that retry after signals. A handle made
// with closeOnDealloc (and every handle of an NSPipe) closes its descriptor when it goes.

#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"

class NSData;

class NSFileHandle : public NSObject {
public:
    // The caller owns it.
    static Retained<NSFileHandle> initWithFileDescriptor_closeOnDealloc(int fd,
                                                                        BOOL closeOnDealloc);
    // Autoreleased; the handle does not close the descriptor.
    static NSFileHandle* fileHandleWithStandardInput();
    static NSFileHandle* fileHandleWithStandardOutput();
    static NSFileHandle* fileHandleWithStandardError();

    // -1 once closed.
    int fileDescriptor() const;

    // Reads until end of file (autoreleased). A read error ends the reading with what has
    // come so far; a closed handle gives empty data.
    NSData* readDataToEndOfFile();
    // What one read gives: up to the next arrival, empty at end of file.
    NSData* availableData();
    // Up to length bytes, fewer only at end of file.
    NSData* readDataOfLength(NSUInteger length);
    // Writes all of data; false when the descriptor refused it.
    BOOL writeData(NSData* data);
    // Closes the descriptor now (again is harmless).
    void closeFile();

protected:
    ~NSFileHandle() override;

private:
    NSFileHandle(int fd, bool closeOnDealloc) : fFd(fd), fCloseOnDealloc(closeOnDealloc) {}

    int fFd;
    bool fCloseOnDealloc;
};
