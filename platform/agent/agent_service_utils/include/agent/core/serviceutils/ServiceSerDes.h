#pragma once
// One method entry of a service's table: request decoder, handler and
// response encoder, run as: status = 0; values = decode(status, request);
// result = handler(values...); return encode(status, result).
//
//   using Entry = TServiceSerDes<Message, MessageView, int, bool(std::string, int)>;
//   table.addMethod("m", Entry(decodeRequest, [&](std::string s, int n) { return store.put(s, n); }, encodeResponse));
//
// The decoder may change the status; whatever it and the handler throw
// leaves the entry unchanged. For a void handler the encoder takes the status alone.

#include <functional>
#include <tuple>
#include <type_traits>

namespace agent::core::serviceutils {

template <typename MessageT, typename ViewT, typename StatusT, typename Signature>
class TServiceSerDes;

template <typename MessageT, typename ViewT, typename StatusT, typename R, typename... Args>
class TServiceSerDes<MessageT, ViewT, StatusT, R(Args...)> {
public:
    using Decoder = std::function<std::tuple<std::decay_t<Args>...>(StatusT&, const ViewT&)>;
    using Handler = std::function<R(Args...)>;
    using Encoder =
        std::conditional_t<std::is_void_v<R>, std::function<MessageT(StatusT)>,
                           std::function<MessageT(StatusT, const std::conditional_t<std::is_void_v<R>, int, R>&)>>;

    TServiceSerDes(Decoder decoder, Handler handler, Encoder encoder)
        : decoder_(std::move(decoder)), handler_(std::move(handler)), encoder_(std::move(encoder)) {}

    MessageT operator()(ViewT request) const {
        StatusT status{};
        auto values = decoder_(status, request);
        if constexpr (std::is_void_v<R>) {
            std::apply(handler_, std::move(values));
            return encoder_(status);
        } else {
            R result = std::apply(handler_, std::move(values));
            return encoder_(status, result);
        }
    }

private:
    Decoder decoder_;
    Handler handler_;
    Encoder encoder_;
};

}  // namespace agent::core::serviceutils
