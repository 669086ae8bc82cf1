// kravo-drivers: the installer's command-line front end. See cli.h.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "cli.h"
#include "core/admin_runner.h"
#include "output_buffer.h"
#include "payload_origin_build.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  try {
    const kravo::AdministratorRunner runner = kravo::FixedAdministratorRunner();
    const kravo::CliContext context = {
        .layout = kravo::FixedDriverLayout(),
        .resources_dir = kravo::platform::GetResourcesPath(),
        .runner = runner.path,
        .runner_kind = runner.kind,
        .privilege =
            geteuid() == 0 ? kravo::Privilege::kAlreadyRoot : kravo::Privilege::kAskAdministrator,
        // Its own image on Linux, whatever is put at its path meanwhile.
        .query = {.program = kravo::platform::SelfProgram()},
        .payload = {.kind = KRAVO_PAYLOAD_IS_STANDIN ? kravo::PayloadKind::kStandin
                                                     : kravo::PayloadKind::kFtdi,
                    .standin_library_sha256 = KRAVO_STANDIN_LIBRARY_SHA256},
    };
    // Standard output through a buffer that remembers why a write failed;
    // the error stream flushes it first, so the two stay in order.
    kravo::FdOutputBuffer buffer(STDOUT_FILENO);
    std::ostream out(&buffer);
    std::cerr.tie(&out);
    const int status =
        kravo::RunCli(std::vector<std::string>(argv + 1, argv + argc), context, out, std::cerr);
    std::cerr.tie(nullptr);
    return status;
  } catch (const std::exception& error) {
    std::cerr << "kravo-drivers: " << error.what() << "\n";
    return kravo::kExitFailure;
  }
}
