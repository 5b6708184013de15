#pragma once
// One connection of a pass, on its own thread: it connects (waiting its turn
// at a full source where that is the run's way), the first one in lists the
// files' sizes or checks the signed release, and then it fetches files from
// the pass's queue until none is left. Its phase says what it does and which
// token ends it: while connecting, the pass's stop; after, its abort.
#include "net/chunk_writer.h"
#include "net/fetch_file.h"
#include "net/transfer_pass.h"

namespace vyk {

enum class ConnectionPhase {
    connecting,      // the first connect
    waitingForRoom,  // the source is full: asking again after pauses
    listing,         // the first one in: the listing, or the signed release
    fetching,        // files from the queue
    reconnecting,    // made again after a failure of ours or a broken line
    done,            // disconnected: nothing more to do
};

class ConnectionRunner {
public:
    // `number`: 0 for the first connection of the pass.
    ConnectionRunner(TransferPass& pass, SourceConnection& connection, int number);
    void run();
    ConnectionPhase phase() const { return phase_; }

private:
    void enter(ConnectionPhase phase);
    const CancelToken& token() const;
    // The first connect; false when it was not made (the reason kept in the pass).
    bool connectFirst();
    void connectOrWait();
    void connectServer();
    // connectServer, tried again after short pauses while `giveUp` is not
    // cancelled; throws the last refusal.
    void connectPersistently(CancelToken& giveUp);
    // The source is full (`refusal`): asks again after growing pauses until
    // it is let in (true), another connection got in (false, with
    // `untilSomeoneIn`), or it fails (throws the last refusal).
    bool waitForRoom(SourceError refusal, CancelToken& giveUp, bool untilSomeoneIn);
    // After a failure of ours took the connection along; false (and the
    // reason kept for the files no connection takes) when it cannot be made.
    bool connectAgain();
    void list();
    void checkRelease();
    // The source's release pair, fetched and judged; throws what fetching it threw.
    ReleaseGate::Judgement judgeRelease();
    // The sizes are known: too little room for what is to be written ends the run.
    void checkRoom();
    void fetchFromQueue();
    // A file taken from the queue; false when the connection is to end.
    bool fetchTaken(int index);
    PassReport fetchOne(int index);
    Fetched fetchByContentOrName(int index, FetchRequest& fetch, const FetchPlacing& placing, qint64& transferred);

    TransferPass& pass_;
    SourceConnection& connection_;
    const int number_;
    ConnectionPhase phase_ = ConnectionPhase::connecting;
    ChunkWriter::Pool buffers_;  // the writers' chunks, kept from file to file
};

}  // namespace vyk
