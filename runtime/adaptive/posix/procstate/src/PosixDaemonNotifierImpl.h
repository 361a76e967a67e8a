#pragma once
// The DDS side of the notifier; shared by the copies of one notifier.

#include <string>

#include <fastrtps/types/DynamicPubSubType.h>

#include <posix/process_utils/PosixDaemonNotifier.h>

namespace eprosima::fastrtps {
class Participant;
class Publisher;
namespace types {
class DynamicData;
}
}  // namespace eprosima::fastrtps

namespace posix::process_utils {

class PosixDaemonNotifierImpl {
public:
    PosixDaemonNotifierImpl();
    ~PosixDaemonNotifierImpl();
    PosixDaemonNotifierImpl(const PosixDaemonNotifierImpl&) = delete;
    PosixDaemonNotifierImpl& operator=(const PosixDaemonNotifierImpl&) = delete;

    bool notify(ProcessState state);

private:
    void release() noexcept;

    eprosima::fastrtps::types::DynamicData* sample_ = nullptr;
    eprosima::fastrtps::types::DynamicPubSubType typeSupport_;
    eprosima::fastrtps::Participant* participant_ = nullptr;
    eprosima::fastrtps::Publisher* publisher_ = nullptr;
};

namespace detail {
// The first line of /etc/machine-id, or the decimal host id without it.
std::string ReadMachineId();
}  // namespace detail

}  // namespace posix::process_utils
