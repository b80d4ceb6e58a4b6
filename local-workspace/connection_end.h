#pragma once
// Ending a connection after its reply. cpp-httplib 0.11 keeps a connection
// open whatever the reply says, and reads on from where the handler stopped:
// after a body that was refused unread, the rest of it would be parsed as the
// next request. A handler that leaves a body unread marks its connection
// here; once the reply is written (the server's logger runs then, on the same
// thread), the connection's socket is replaced by an unconnected one, so the
// library's next read fails and it closes the connection as it would any
// broken one.
#include <httplib.h>

namespace KestravaBase::LocalWorkspace {

// Marks the connection of the request being handled on this thread.
void EndConnectionAfterReply();

// Call after every reply is written, on the thread that wrote it.
void AfterReply(const httplib::Request& request);

}  // namespace KestravaBase::LocalWorkspace
