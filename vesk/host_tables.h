// Building the host's operation tables for the adapter's own classes: each
// slot is a thiscall entry that forwards to a member of the implementing class.
#pragma once

#include "vesk/host_interface.h"

#include <new>
#include <type_traits>

namespace vesk {

// Slot<&Impl::Operation>::Call is a table entry for Operation: it takes the
// interface pointer in ECX and calls Impl's own member with the arguments.
template <auto Method>
struct Slot;

template <class Impl, class R, class... Args, R (Impl::*Method)(Args...)>
struct Slot<Method> {
    template <class Interface>
    static R __thiscall Call(Interface* self, Args... args) {
        // A member inherited from the interface would call back through the table.
        static_assert(!std::is_same_v<Impl, Interface>, "the implementing class must define the operation");
        return (static_cast<Impl*>(self)->*Method)(args...);
    }
};

// The destructor slot: runs Impl's destructor and, with bit 0 of the flag,
// gives the memory back to the heap it came from (new on the adapter's heap).
template <class Impl, class Interface>
void* __thiscall DeletingDestructorOf(Interface* self, unsigned flags) {
    Impl* object = static_cast<Impl*>(self);
    object->~Impl();
    if (flags & 1) ::operator delete(object);
    return object;
}

// The handler table with the defaults of the host's handler base: answers of
// 0, null and nothing. Impl gives the destructor and replaces what it overrides.
namespace handler_defaults {
inline int __thiscall Zero(AdapterHandlerBase*) { return 0; }
inline void __thiscall ReleaseBlock(AdapterHandlerBase*, void*) {}
inline VeskModule* __thiscall CreateModuleForClassIdText(AdapterHandlerBase*, const char*) { return nullptr; }
inline void __thiscall DeclarePorts(AdapterHandlerBase*, int, HostPortDescriptor*) {}
inline void __thiscall PluginNameForClassIdText(AdapterHandlerBase*, int, const char*, char*) {}
inline int __thiscall HandlerHookB(AdapterHandlerBase*, int, int) { return 0; }
inline void __thiscall HandlerHookC(AdapterHandlerBase*, int, int, int) {}
inline void __thiscall Nothing(AdapterHandlerBase*) {}
inline void __thiscall IndexedText(AdapterHandlerBase*, int, char*) {}
}  // namespace handler_defaults

template <class Impl>
constexpr AdapterHandlerTable HandlerTableWithDefaults() {
    namespace d = handler_defaults;
    return AdapterHandlerTable{
        .DeletingDestructor = &DeletingDestructorOf<Impl, AdapterHandlerBase>,
        .HandlerHookA = &d::Zero,
        .ReleaseBlock = &d::ReleaseBlock,
        .CreateModuleForClassIdText = &d::CreateModuleForClassIdText,
        .DeclarePorts = &d::DeclarePorts,
        .PluginNameForClassIdText = &d::PluginNameForClassIdText,
        .HandlerHookB = &d::HandlerHookB,
        .HandlerHookC = &d::HandlerHookC,
        .ListPlugins = &d::Nothing,
        .PluginCount = &d::Zero,
        .PluginName = &d::IndexedText,
        .PluginClassIdText = &d::IndexedText,
        .HandlerHookD = &d::Nothing,
    };
}

}  // namespace vesk
