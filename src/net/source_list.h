#pragma once
// The settings as sources: the server, then each mirror of [mirrors], each
// as its protocol's source (FTP, FTPS, HTTPS).
#include "net/server_settings.h"
#include "net/source.h"
#include "net/transfer_request.h"

#include <chrono>
#include <memory>
#include <vector>

namespace vyk {

constexpr std::chrono::milliseconds kDefaultResponseTimeout{60000};

// `responseTimeout`: how long a reply may take.
std::vector<std::shared_ptr<const Source>>
sourcesFor(const ServerSettings& settings, std::chrono::milliseconds responseTimeout = kDefaultResponseTimeout);

// A request for `manifest` into `folder` from the settings' sources, with
// their digests or keys and their number of connections.
TransferRequest transferRequest(const ServerSettings& settings, QString folder, Manifest manifest = Manifest::product(),
                                std::chrono::milliseconds responseTimeout = kDefaultResponseTimeout);

}  // namespace vyk
