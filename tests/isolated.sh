#!/bin/sh
# Runs a test that binds the driver's fixed UDP and TCP ports in a network
# namespace of its own, with only the loopback interface, so that such tests
# can run side by side and never meet another program's ports. Without the
# rights for that, the test runs in the shared namespace (CTest then keeps
# these tests apart with a resource lock).
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
