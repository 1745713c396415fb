#pragma once

// The object runtime's class descriptions: which messages (selectors) an object
// answers, which of its fields an interface file may fill by name (outlets), and how a
// class is created by its name (a pane's principal class, an interface file's objects).
//
// A class declares these once, by the platform's names. In the class body:
//
//     class VeltoPref : public NSPreferencePane {
//         OBJC_INTERFACE(VeltoPref);
//         ...
//     };
//
// and in its source file:
//
//     OBJC_IMPLEMENTATION(VeltoPref, NSPreferencePane) {
//         method("SliderChanged:", &VeltoPref::SliderChanged);
//         method("MaintainConnectionToDevice", &VeltoPref::MaintainConnectionToDevice);
//         outlet("fInput", &VeltoPref::fInput);
//     }
//
// A method takes as many arguments as its selector has colons: none, one object (any
// NSObject-derived pointer type; a sender of another class arrives as nil), or, for
// sheet handlers "…:returnCode:contextInfo:", a window, an integer and a void pointer.
// A selector without a colon may also be sent with one argument, which the method does
// not see (as a timer's "MaintainConnectionToDevice"). An outlet is a field of a pointer
// type derived from NSObject; it is set without a reference, as the platform leaves
// interface objects owned by their view hierarchy.
//
// A class that has a static creation function init() can be created by name; one with
// initWithBundle(NSBundle*) can be created by name with a bundle (a pane's principal
// class). Subclasses inherit their superclass's methods and outlets and may replace them.
// Descriptions live for the rest of the process (loaded code is never unloaded).

#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"

#include "objc/objc.h"

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

class NSBundle;
class NSWindow;

namespace Platform::ObjC {

// The arguments a message carries.
struct MessageArguments {
    unsigned count = 0;
    NSObject* object = nullptr; // the one object, or a handler's sheet
    long returnCode = 0;
    void* contextInfo = nullptr;
};

struct Method {
    SEL selector;
    unsigned argumentCount;
    std::function<void(NSObject* self, const MessageArguments& arguments)> invoke;
};

struct Outlet {
    std::string name;
    // False (and the field unchanged) when value is not of the field's class.
    std::function<bool(NSObject* self, NSObject* value)> assign;
    std::function<void(NSObject* self)> clear;
    // What the field holds now.
    std::function<NSObject*(const NSObject* self)> read;
};

class ClassDescription {
public:
    ClassDescription(std::string name, std::type_index type, std::type_index superType,
                     std::function<bool(NSObject*)> isInstance);

    const std::string& name() const { return fName; }
    std::type_index type() const { return fType; }
    // Null for the root class.
    const ClassDescription* superclass() const;
    bool isSubclassOf(const ClassDescription* other) const;
    bool isInstance(NSObject* object) const { return fIsInstance(object); }

    // Looked up here and then in the superclasses.
    const Method* methodFor(SEL selector) const;
    const Outlet* outletNamed(std::string_view name) const;
    // The class's outlets and its superclasses', most derived first.
    std::vector<const Outlet*> outlets() const;

    bool canCreate() const { return static_cast<bool>(fCreate); }
    Retained<NSObject> create() const;
    bool canCreateWithBundle() const { return static_cast<bool>(fCreateWithBundle); }
    Retained<NSObject> createWithBundle(NSBundle* bundle) const;

    // Used while the class is being described.
    void addMethod(Method method);
    void addOutlet(Outlet outlet);
    void setCreate(std::function<Retained<NSObject>()> create) { fCreate = std::move(create); }
    void setCreateWithBundle(std::function<Retained<NSObject>(NSBundle*)> create) {
        fCreateWithBundle = std::move(create);
    }

private:
    std::string fName;
    std::type_index fType;
    std::type_index fSuperType;
    std::function<bool(NSObject*)> fIsInstance;
    std::vector<Method> fMethods;
    std::vector<Outlet> fOutlets;
    std::function<Retained<NSObject>()> fCreate;
    std::function<Retained<NSObject>(NSBundle*)> fCreateWithBundle;
};

// Adds a class to the process's classes; a second class of the same name is refused with
// a message on standard error (the first one stays).
void RegisterClass(ClassDescription* description);
const ClassDescription* ClassNamed(std::string_view name);
// The most derived described class the object belongs to.
const ClassDescription* ClassOf(const NSObject* object);

bool RespondsToSelector(const NSObject* object, SEL selector);
// Sends the message; false, with a line on standard error, when the target is nil or
// does not answer it, or the arguments do not fit the method.
bool SendMessage(NSObject* target, SEL selector, const MessageArguments& arguments);

inline bool Perform(NSObject* target, SEL selector) {
    return SendMessage(target, selector, MessageArguments{});
}
inline bool Perform(NSObject* target, SEL selector, NSObject* object) {
    return SendMessage(target, selector, MessageArguments{1, object, 0, nullptr});
}
inline bool Perform(NSObject* target, SEL selector, NSObject* sheet, long returnCode,
                    void* contextInfo) {
    return SendMessage(target, selector, MessageArguments{3, sheet, returnCode, contextInfo});
}

// Stops the program with a message: a class described against its own selector.
[[noreturn]] void DescriptionError(const std::string& className, const char* selectorName,
                                   const char* problem);

template <class T> class ClassBuilderBase {
public:
    explicit ClassBuilderBase(ClassDescription& description) : fDescription(description) {}

protected:
    void method(const char* name, void (T::*member)()) {
        add(name, 0, [member](NSObject* self, const MessageArguments&) {
            (static_cast<T*>(self)->*member)();
        });
    }
    template <class A>
    requires std::derived_from<A, NSObject>
    void method(const char* name, void (T::*member)(A*)) {
        add(name, 1, [member](NSObject* self, const MessageArguments& arguments) {
            (static_cast<T*>(self)->*member)(dynamic_cast<A*>(arguments.object));
        });
    }
    template <class S, std::integral R>
    requires std::derived_from<S, NSObject>
    void method(const char* name, void (T::*member)(S*, R, void*)) {
        add(name, 3, [member](NSObject* self, const MessageArguments& arguments) {
            (static_cast<T*>(self)->*member)(dynamic_cast<S*>(arguments.object),
                                             static_cast<R>(arguments.returnCode),
                                             arguments.contextInfo);
        });
    }
    template <class F>
    requires std::derived_from<F, NSObject>
    void outlet(const char* name, F* T::*field) {
        fDescription.addOutlet(
            Outlet{name,
                   [field](NSObject* self, NSObject* value) {
                       F* typed = dynamic_cast<F*>(value);
                       if (value != nullptr && typed == nullptr) {
                           return false;
                       }
                       static_cast<T*>(self)->*field = typed;
                       return true;
                   },
                   [field](NSObject* self) { static_cast<T*>(self)->*field = nullptr; },
                   [field](const NSObject* self) -> NSObject* {
                       return static_cast<const T*>(self)->*field;
                   }});
    }

private:
    void add(const char* name, unsigned count,
             std::function<void(NSObject*, const MessageArguments&)> invoke) {
        SEL selector = sel_registerName(name);
        if (sel_getArgumentCount(selector) != count) {
            DescriptionError(fDescription.name(), name,
                             "the method's arguments do not match the selector's colons");
        }
        fDescription.addMethod(Method{selector, count, std::move(invoke)});
    }

    ClassDescription& fDescription;
};

// Specialised for each class by OBJC_IMPLEMENTATION; the class befriends it.
template <class T> class ClassBuilder;

template <class T, class Super> class ClassRegistration {
public:
    explicit ClassRegistration(const char* name)
        : fDescription(name, typeid(T), typeid(Super),
                       [](NSObject* object) { return dynamic_cast<T*>(object) != nullptr; }) {
        // Only the class's own creation functions: an inherited one would make the
        // superclass.
        if constexpr (requires {
                          { T::init() } -> std::same_as<Retained<T>>;
                      }) {
            fDescription.setCreate([]() -> Retained<NSObject> { return T::init(); });
        }
        if constexpr (requires(NSBundle * bundle) {
                          { T::initWithBundle(bundle) } -> std::same_as<Retained<T>>;
                      }) {
            fDescription.setCreateWithBundle(
                [](NSBundle* bundle) -> Retained<NSObject> { return T::initWithBundle(bundle); });
        }
        ClassBuilder<T> builder(fDescription);
        builder.describe();
        RegisterClass(&fDescription);
    }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    ClassDescription fDescription;
};

} // namespace Platform::ObjC

#define OBJC_INTERFACE(Class) friend class ::Platform::ObjC::ClassBuilder<Class>

#define OBJC_IMPLEMENTATION(Class, Super)                                                          \
    namespace Platform::ObjC {                                                                     \
    template <> class ClassBuilder<Class> : public ClassBuilderBase<Class> {                       \
    public:                                                                                        \
        using ClassBuilderBase<Class>::ClassBuilderBase;                                           \
        void describe();                                                                           \
    };                                                                                             \
    }                                                                                              \
    static const ::Platform::ObjC::ClassRegistration<Class, Super> objcRegistration_##Class{       \
        #Class};                                                                                   \
    void ::Platform::ObjC::ClassBuilder<Class>::describe()
