// dde-send SERVICE TOPIC [--advise ITEM] [--timeout SECONDS] [TEXT...]
#include <cstdio>

#include "platform/dde/dde_client.h"
#include "platform/fs/standard_descriptors.h"

int main(int argc, char** argv) {
    // Started without standard output, the connection to the service would take its place,
    // and the item's text would go back to the service as requests.
    platform::fs::KeepStandardDescriptors();
    return platform::dde::DdeSendMain(argc, argv, stdout, stderr);
}
