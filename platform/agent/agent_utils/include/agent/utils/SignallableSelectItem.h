#pragma once
// A descriptor that polls readable while signalled (an eventfd), to wake a
// thread that waits in poll/select on sockets as well.
//
//   agent::utils::SignallableSelectItem wake;
//   pollfd fds[] = {{socketFd, POLLIN, 0}, {wake.getSelectableDescriptor(), POLLIN, 0}};
//   // another thread: wake.signal();
//
// signal and unsignal are idempotent and safe from any thread; the
// descriptor stays readable until unsignal. The constructor throws
// std::system_error when no eventfd can be made.

namespace agent::utils {

class SignallableSelectItem {
public:
    SignallableSelectItem();
    ~SignallableSelectItem();
    SignallableSelectItem(const SignallableSelectItem&) = delete;
    SignallableSelectItem& operator=(const SignallableSelectItem&) = delete;

    void signal();
    void unsignal();
    bool isSignalled() const;
    int getSelectableDescriptor() const { return fd_; }

private:
    int fd_;
};

}  // namespace agent::utils
