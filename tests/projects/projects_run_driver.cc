// One saved-projects pass in a process of its own, for tests that kill it at a chosen point: once
// it has moved the chosen number of files into place in the projects folder, it kills itself with
// SIGKILL, as a crash, a power cut or `kill -9` would, before the pass can save anything more.
//
//   zvn-projects-run <service URL> <device id> <files placed before the kill, 0 for none>
//
// The data and projects folders come from ZVN_DESKTOP_DATA_DIR and ZVN_PROJECTS_DIR. The pass
// saves its state as it goes after every file it places or finds (its clock moves an hour at
// every look), so that a kill shows what such saves keep. Exits 0 when the pass ended normally.

#include <cstdio>
#include <string>

#include "client/api_client.h"
#include "config/folders.h"
#include "projects/saved_projects.h"
#include "support/killing_file_ops.h"

using namespace zvn;

int main(int argc, char** argv) {
    auto const arguments = test::killed_run_arguments(argc, argv);
    auto const folder = projects_dir();
    if (!arguments || !folder) return 2;
    auto client = api_client_new(arguments->url, std::string("device-token"), SyncRunTimeouts);
    if (!client) return 2;
    test::KillAfterPlacedFiles files(*folder, arguments->kill_after);
    test::HurriedClock const clock;
    auto const outcome = sync_saved_projects(*client, arguments->device, arguments->url, *folder,
                                             [](std::uint64_t, std::uint64_t) {}, ProjectsPassServices{files, clock});
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
    }
    return 0;
}
