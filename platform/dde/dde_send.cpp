// dde-send SERVICE TOPIC [--advise ITEM] [--timeout SECONDS] [TEXT...]
#include <cstdio>

#include "platform/dde/dde_client.h"

int main(int argc, char** argv) { return platform::dde::DdeSendMain(argc, argv, stdout, stderr); }
