// kravo-drivers: the installer's command-line front end. See cli.h.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "cli.h"
#include "payload_origin_build.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  try {
    const kravo::CliContext context = {
        .layout = kravo::FixedDriverLayout(),
        .resources_dir = kravo::platform::GetResourcesPath(),
        .runner = kravo::platform::AdministratorRunnerPath(),
        .privilege =
            geteuid() == 0 ? kravo::Privilege::kAlreadyRoot : kravo::Privilege::kAskAdministrator,
        // Its own image on Linux, whatever is put at its path meanwhile.
        .query = {.program = kravo::platform::SelfProgram()},
        .payload = {.kind = KRAVO_PAYLOAD_IS_STANDIN ? kravo::PayloadKind::kStandin
                                                     : kravo::PayloadKind::kFtdi,
                    .standin_library_sha256 = KRAVO_STANDIN_LIBRARY_SHA256},
    };
    return kravo::RunCli(std::vector<std::string>(argv + 1, argv + argc), context, std::cout,
                         std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "kravo-drivers: " << error.what() << "\n";
    return kravo::kExitFailure;
  }
}
