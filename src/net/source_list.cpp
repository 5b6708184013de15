/*
 * Turns the settings into the sources a run tries and bundles them with its digests, keys and
 * connection count. transferRequest takes its list from sourcesFor, where the server is index 0
 * and the mirror at position i of the settings is index i + 1.
 */
#include "net/source_list.h"

#include "net/folder_source.h"
#include "net/ftp_session.h"
#include "net/https_source.h"

namespace vyk {

std::vector<std::shared_ptr<const Source>> sourcesFor(const ServerSettings& settings,
                                                      std::chrono::milliseconds responseTimeout)
{
    std::vector<std::shared_ptr<const Source>> sources;
    sources.push_back(std::make_shared<FtpSource>(settings, responseTimeout));
    for (const Mirror& mirror : settings.mirrors) {
        // A mirror trusts the authorities it names, else the system's: the
        // server's private authority is the server's alone.
        ServerSettings forMirror = settings;
        // Assigned even when empty, or the copy would keep the server's file. Each mirror gets a
        // fresh copy, so one mirror's file never reaches the next.
        forMirror.caFile = mirror.caFile;
        if (mirror.scheme == Mirror::folder)
            sources.push_back(std::make_shared<FolderSource>(mirror.path));
        else if (mirror.scheme == Mirror::https)
            sources.push_back(std::make_shared<HttpsSource>(mirror.host, mirror.path, forMirror, responseTimeout));
        else
            sources.push_back(std::make_shared<FtpSource>(mirror, forMirror, responseTimeout));
    }
    return sources;
}

TransferRequest transferRequest(const ServerSettings& settings, QString folder, Manifest manifest,
                                std::chrono::milliseconds responseTimeout)
{
    // Fields not set below keep their defaults, such as ten seconds for a held file and no limit
    // on waiting for full sources.
    TransferRequest request;
    request.folder = std::move(folder);
    request.manifest = std::move(manifest);
    request.sources = sourcesFor(settings, responseTimeout);
    request.pins = settings.sha256;
    request.releaseKeys = settings.releaseKeys;
    request.connections = settings.connections;
    return request;
}

}  // namespace vyk
