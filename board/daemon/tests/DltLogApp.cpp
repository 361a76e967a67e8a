// A DLT application for the log forwarding tests: logs its first argument
// once as application "LGAP", context "LGCT", at level info. With a second
// argument "no-ecu" the message carries no ECU id of its own.
#include <cstring>
#include <iostream>

#include <dlt/dlt.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: daemon_dlt_app TEXT [no-ecu]" << std::endl;
        return 2;
    }
    DltContext context;
    dlt_set_resend_timeout_atexit(1000);
    dlt_register_app("LGAP", "log forwarding test");
    if (argc > 2 && std::strcmp(argv[2], "no-ecu") == 0) dlt_with_ecu_id(0);
    dlt_register_context_ll_ts(&context, "LGCT", "log forwarding test", DLT_LOG_INFO, DLT_TRACE_STATUS_OFF);
    DLT_LOG(context, DLT_LOG_INFO, DLT_STRING(argv[1]));
    dlt_unregister_context(&context);
    dlt_unregister_app();
    return 0;
}
