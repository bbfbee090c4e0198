#pragma once
// A small D-Bus service for tests, on the private session bus of
// session_bus.hpp: a connection of its own served on a thread of its own, the
// objects given as introspection XML with one method handler, the names it
// owns, and signals emitted on demand. The handler runs on the service's
// thread and answers through the invocation.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

class BusService {
 public:
  struct Object {
    std::string path;
    std::string xml;  // one <node> with the object's interfaces
  };
  // (sender, path, interface, method, parameters, invocation)
  using Handler =
      std::function<void(const std::string& sender, const std::string& path, const std::string& iface,
                         const std::string& method, GVariant* params, GDBusMethodInvocation* invocation)>;

  BusService(std::vector<std::string> names, std::vector<Object> objects, Handler handler);
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  ~BusService();

  // Every name owned and every object registered.
  [[nodiscard]] bool ok() const;
  // Emits a signal (a floating `body` is consumed); broadcast when `destination` is empty.
  bool emit(const std::string& path, const std::string& iface, const std::string& member, GVariant* body,
            const std::string& destination = {});

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
