# The deliverables, the folder each is made in, and the project targets each
# may link: the deliverable list of the system, nothing more. platform/
# stand-ins and internal/ headers are open to all; testing/ to tests and
# their helper programs. A stand-in reaches into a deliverable's folder only
# through the ROOTS (include folders) and LENDS (targets) of its row.
# vy_check_links() enforces this at configure.
#
#              target                  folder                              may link
vy_deliverable(svc_logging             runtime/soa/logging)
vy_deliverable(svc_persist             runtime/soa/persistency             LINKS svc_logging)
# The Manifest base of the minimal reader and the Singleton template, compiled in.
vy_deliverable(svc_manifest            runtime/soa/manifest                SHARES svc_manifest_base svc_common_singleton)
vy_deliverable(svc_utils               runtime/soa/utils)
vy_deliverable(svc_common              runtime/soa/common)
# Header-only core types of the adaptive bindings.
vy_deliverable(adaptive_core           runtime/adaptive/core)
vy_deliverable(adaptive_manifest       runtime/adaptive/manifest           LINKS adaptive_core svc_logging svc_utils)
vy_deliverable(adaptive_kvstore_1903   runtime/adaptive/kvstore            LINKS adaptive_core)
vy_deliverable(adaptive_com_2011       runtime/adaptive/com                LINKS adaptive_core adaptive_manifest)
# The logger without its settings, compiled into the platform's later ara::log too.
vy_deliverable(adaptive_log_1810       runtime/adaptive/log                LINKS adaptive_core adaptive_manifest
                                                                    LENDS adaptive_log_api adaptive_log_frontend)
vy_deliverable(adaptive_exec_1911      runtime/adaptive/exec               LINKS adaptive_core)
vy_deliverable(adaptive_store_tool     runtime/adaptive/storetool          LINKS adaptive_core adaptive_manifest adaptive_kvstore_1903)
vy_deliverable(unix_logging            runtime/adaptive/posix/log          SHARES adaptive_log_shared)
vy_deliverable(proc_state_notify       runtime/adaptive/posix/procstate)
vy_deliverable(board_deploy_daemon     board/daemon                        SHARES addin_service_lookup)
vy_deliverable(board_pkg_tool          board/pkgtool)
vy_deliverable(rt_model_runner         runtime/scheduler)
vy_deliverable(agent_msg_exchange      agent/exchange/exchange             LINKS agent_legacy_bridge)
vy_deliverable(agent_legacy_bridge     agent/exchange/legacy_bridge)
vy_deliverable(agent_registry_service  agent/directory/registry_service)
vy_deliverable(agent_cancel            agent/directory/cancel)
vy_deliverable(agent_store_service     agent/storage/service               LINKS agent_store_messages SHARES addin_service_lookup)
vy_deliverable(agent_store_client      agent/storage/client                LINKS agent_store_messages)
# The Avro message set, one source compiled into the service and the client.
vy_deliverable(agent_store_messages    agent/storage/messages)
# The JSON value, the function-entry trace and the ordered work queue are
# the add-on registry's shared header code (addons/registry), compiled into
# each desktop deliverable that uses them.
vy_deliverable(addin_location          addons/location/location            SHARES addin_json_value addin_trace_scope addin_work_queue
                                                                    addin_service_lookup)
vy_deliverable(addin_product_support   addons/location/product_support     SHARES addin_json_value addin_trace_scope
                                                                           addin_service_lookup)
vy_deliverable(addin_metadata          addons/location/metadata)
vy_deliverable(addin_catalog           addons/registry                     LINKS addin_location addin_product_support
                                                                    SHARES addin_json_value addin_trace_scope
                                                                    ROOTS addons/registry/shared/include)
# The exception template and the text-argument readers of the built-in
# functions, one header source compiled into each library of them.
vy_deliverable(addin_builtin_support   addons/builtins/common)
vy_deliverable(addin_catalog_cmds      addons/builtins/catalog_cmds        LINKS addin_catalog addin_location
                                                                    SHARES addin_json_value addin_trace_scope
                                                                           addin_builtin_support)
vy_deliverable(addin_location_cmds     addons/builtins/location_cmds       LINKS addin_location
                                                                    SHARES addin_json_value addin_trace_scope
                                                                           addin_builtin_support)
# The publisher interface and its shared support are made in the
# engagement folder; the feature handle header comes from the manifest library.
vy_deliverable(notice_engagement       desktop/notifications/engagement    SHARES addin_json_value addin_trace_scope
                                                                           svc_feature_handle)
vy_deliverable(notice_pkgupgrade       desktop/notifications/pkgupgrade   SHARES addin_json_value addin_trace_scope
                                                                           notice_publisher_interface
                                                                           notice_publisher_support)
vy_deliverable(notice_factory          desktop/notifications/factory       LINKS notice_engagement notice_pkgupgrade
                                                                    SHARES addin_json_value notice_publisher_interface)
vy_deliverable(notice_subscriber       desktop/notifications/subscriber    LINKS notice_factory
                                                                    SHARES addin_json_value addin_trace_scope
                                                                           notice_publisher_interface)
vy_deliverable(session_events          desktop/events                      SHARES addin_builtin_support)
# The journal builds the queue without its destroy assertion.
vy_deliverable(prefsync_journal        desktop/synclog                     SHARES addin_work_queue)
vy_deliverable(qvFeatureGate           desktop/featuregate)
vy_deliverable(signed_plugin_check     plugins/signed_plugin_check)
vy_deliverable(async_plugin_signing    plugins/async_plugin_signing        LINKS signed_plugin_check)
vy_deliverable(frame_sink_converter    plugins/frame_sink_converter)
vy_deliverable(instr_options           utilities/instr_options)
vy_deliverable(reserved_names          utilities/reserved_names)
vy_deliverable(unique_ids              utilities/unique_ids)
vy_deliverable(preflight_cleanup       utilities/preflight_cleanup)
vy_deliverable(stackUsageReport        extensions/stack_usage_report)
vy_deliverable(timingReport            extensions/timing_report)
vy_deliverable(md5                     extensions/md5)
