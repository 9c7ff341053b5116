#pragma once
// The entry points as the libraries define them. Their declarations are the
// host interface's own, so the definitions are compiled against exactly what
// hosts see.
#include <type_traits>

#include "pvdriver/host_api.h"

// Placed after a group's definitions. A definition whose parameters drifted
// from its declaration would compile as a C++ overload beside the undefined C
// function; taking the name's address then fails, and so does a changed type.
#define PV_CHECK_ENTRY_POINT(result, name, parameters)           \
  static_assert(std::is_same_v<decltype(&::name), Pv##name##Fn>, \
                #name " must be defined as host_api.h declares it");
