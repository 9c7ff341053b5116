#pragma once
// CNDKClient: a client of the console software over one TCP connection. The
// driver only sends; whatever the peer sends is read and dropped, reported to
// the subclass through the two notification operations.
#include <string>

#include "ndk/ndk_message.h"
#include "platform/socket_types.h"

class CNDKClient {
 public:
  CNDKClient();
  virtual ~CNDKClient();
  CNDKClient(const CNDKClient&) = delete;
  CNDKClient& operator=(const CNDKClient&) = delete;

  // Opens a connection to a dotted IPv4 address and a TCP port, waiting at
  // most about 1.5 seconds. Non-zero on success.
  int OpenConnection(const std::string& address, long port);
  int IsConnected() const;
  void CloseConnection();
  // Sends the message whole; non-zero on success. A send over a closed or
  // broken connection fails quietly and closes the client.
  int SendMessageToServer(CNDKMessage& message);

 protected:
  // Called with the number of bytes the peer sent (they are dropped).
  virtual void OnMessage(long byteCount) = 0;
  // Called when the peer has closed the connection.
  virtual void OnDisconnect(long reason) = 0;
  // Keep-alive hook; the library's own behaviour is to do nothing.
  virtual void OnPing(long) {}

 private:
  int drain(std::size_t& dropped);
  void dropIncoming();

  pv::platform::SocketHandle socket_;
};
