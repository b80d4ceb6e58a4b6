#pragma once
// Ending a connection after its reply. cpp-httplib 0.11 keeps a connection
// open whatever the reply says, and reads on from where the handler stopped:
// after a body that was refused unread, the rest of it would be parsed as the
// next request. A handler that leaves a body unread marks its connection
// here; once the reply is written, the connection loop (connection_guard.h)
// drains and closes it instead of reading another request.

namespace KestravaBase::LocalWorkspace {

// Marks the connection of the request being handled on this thread.
void EndConnectionAfterReply();

// Whether the request just handled on this thread marked its connection;
// clears the mark.
bool TakeConnectionEnd();

// Ends the sending side of a connection whose reply is written, then reads
// and drops what the client still sends, within a bound, so that closing it
// does not reset the connection before the client has read the reply.
void DrainBeforeClose(int fd);

}  // namespace KestravaBase::LocalWorkspace
