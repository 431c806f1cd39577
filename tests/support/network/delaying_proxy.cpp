// SPDX-License-Identifier: Apache-2.0
#include "support/network/delaying_proxy.h"

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// One way of a connection: what is read from `from` is written to `to` once
// its time has come. Either way failing closes both sockets.
class DelayedWay : public std::enable_shared_from_this<DelayedWay> {
  public:
    DelayedWay(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
               std::chrono::milliseconds delay)
        : from_(std::move(from)),
          to_(std::move(to)),
          delay_(delay),
          timer_(from_->get_executor()) {}

    void read() {
        from_->async_read_some(
            asio::buffer(buffer_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                if (error) {
                    self->end();
                    return;
                }
                self->queue_.push_back(
                    {Clock::now() + self->delay_, std::string(self->buffer_.data(), bytes)});
                if (self->queue_.size() == 1) {
                    self->writeWhenDue();
                }
                self->read();
            });
    }

  private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };

    void writeWhenDue() {
        timer_.expires_at(queue_.front().due);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            asio::async_write(*self->to_, asio::buffer(self->queue_.front().bytes),
                              [self](const boost::system::error_code& written, std::size_t) {
                                  if (written) {
                                      self->end();
                                      return;
                                  }
                                  self->queue_.pop_front();
                                  if (!self->queue_.empty()) {
                                      self->writeWhenDue();
                                  }
                              });
        });
    }

    void end() {
        boost::system::error_code ignored;
        from_->close(ignored);
        to_->close(ignored);
        timer_.cancel();
    }

    std::shared_ptr<tcp::socket> from_;
    std::shared_ptr<tcp::socket> to_;
    std::chrono::milliseconds delay_;
    asio::steady_timer timer_;
    std::array<char, 16 * 1024> buffer_{};
    std::deque<Chunk> queue_;
};

}  // namespace

DelayingProxy::DelayingProxy(std::uint16_t upstreamPort, std::chrono::milliseconds delay)
    : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}),
      port_(acceptor_.local_endpoint().port()),
      upstreamPort_(upstreamPort),
      delay_(delay) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
}

DelayingProxy::~DelayingProxy() {
    context_.stop();
    thread_.join();
}

void DelayingProxy::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket accepted) {
        if (error) {
            return;
        }
        auto client = std::make_shared<tcp::socket>(std::move(accepted));
        auto upstream = std::make_shared<tcp::socket>(context_);
        upstream->async_connect(
            {asio::ip::address_v4::loopback(), upstreamPort_},
            [this, client, upstream](const boost::system::error_code& connected) {
                if (connected) {
                    return;
                }
                std::make_shared<DelayedWay>(client, upstream, delay_)->read();
                std::make_shared<DelayedWay>(upstream, client, delay_)->read();
            });
        accept();
    });
}

}  // namespace kelomar::test
