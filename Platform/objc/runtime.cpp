/*
 * Keeps the process-wide tables of selectors and class descriptions and sends messages through
 * them. Static registration objects fill in a description first and then publish it with
 * RegisterClass, so lookups read its methods and outlets without a lock. One mutex guards the
 * tables alone. A message goes from the object's dynamic type to a description, up the superclass
 * chain to a method, and then into that method's stored function.
 */
#include "objc/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

struct objc_selector {
    std::string name;
    unsigned argumentCount;
};

namespace {

// Selectors and classes are made during static initialisation (of the program and of
// each bundle loaded later) and looked up on any thread afterwards.
std::mutex& RuntimeLock() {
    // Built on first use, like the tables below, because registrations in other source files may
    // run before this file's own statics are initialised.
    static std::mutex lock;
    return lock;
}

// The map owns each selector through a pointer, so its address stays fixed as the map grows;
// comparing SELs with == depends on that. std::less<> allows lookup by string_view without
// building a string.
std::map<std::string, std::unique_ptr<objc_selector>, std::less<>>& Selectors() {
    static std::map<std::string, std::unique_ptr<objc_selector>, std::less<>> selectors;
    return selectors;
}

// Two indexes over the same descriptions. The pointers are not owned: the descriptions sit inside
// static ClassRegistration objects.
struct ClassTables {
    std::map<std::string, Platform::ObjC::ClassDescription*, std::less<>> byName;
    std::unordered_map<std::type_index, Platform::ObjC::ClassDescription*> byType;
};

ClassTables& Classes() {
    static ClassTables tables;
    return tables;
}

const Platform::ObjC::ClassDescription* ClassOfType(std::type_index type) {
    // The mutex is not recursive, so no caller may hold it here. That covers superclass() and
    // everything that climbs the chain with it.
    std::lock_guard<std::mutex> guard(RuntimeLock());
    auto found = Classes().byType.find(type);
    return found == Classes().byType.end() ? nullptr : found->second;
}

// Counts the class itself: 0 for null, 1 for NSObject, 2 for a direct subclass.
unsigned Depth(const Platform::ObjC::ClassDescription* description) {
    unsigned depth = 0;
    for (; description != nullptr; description = description->superclass()) {
        ++depth;
    }
    return depth;
}

} // namespace

SEL sel_registerName(const char* name) {
    std::lock_guard<std::mutex> guard(RuntimeLock());
    auto& selectors = Selectors();
    auto found = selectors.find(std::string_view(name));
    if (found != selectors.end()) {
        return found->second.get();
    }
    auto selector = std::make_unique<objc_selector>();
    selector->name = name;
    selector->argumentCount = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        selector->argumentCount += *c == ':';
    }
    // Taken before the move below, which leaves the local pointer null.
    SEL result = selector.get();
    selectors.emplace(selector->name, std::move(selector));
    return result;
}

const char* sel_getName(SEL selector) {
    return selector == nullptr ? "<null selector>" : selector->name.c_str();
}

unsigned sel_getArgumentCount(SEL selector) {
    return selector == nullptr ? 0 : selector->argumentCount;
}

namespace Platform::ObjC {

ClassDescription::ClassDescription(std::string name, std::type_index type,
                                   std::type_index superType,
                                   std::function<bool(NSObject*)> isInstance)
    : fName(std::move(name)), fType(type), fSuperType(superType),
      fIsInstance(std::move(isInstance)) {}

const ClassDescription* ClassDescription::superclass() const {
    // The root is described as its own superclass; without this test every climb would loop on it
    // forever.
    if (fSuperType == fType) {
        return nullptr;
    }
    // Resolved at each call rather than stored, so a subclass may be registered before its
    // superclass. Until the superclass is registered the chain simply ends here.
    return ClassOfType(fSuperType);
}

bool ClassDescription::isSubclassOf(const ClassDescription* other) const {
    for (const ClassDescription* c = this; c != nullptr; c = c->superclass()) {
        if (c == other) {
            return true;
        }
    }
    return false;
}

const Method* ClassDescription::methodFor(SEL selector) const {
    // Starting at the most derived class lets a subclass's method hide an inherited one with the
    // same selector.
    for (const ClassDescription* c = this; c != nullptr; c = c->superclass()) {
        for (const Method& method : c->fMethods) {
            if (method.selector == selector) {
                return &method;
            }
        }
    }
    return nullptr;
}

const Outlet* ClassDescription::outletNamed(std::string_view name) const {
    for (const ClassDescription* c = this; c != nullptr; c = c->superclass()) {
        for (const Outlet& outlet : c->fOutlets) {
            if (outlet.name == name) {
                return &outlet;
            }
        }
    }
    return nullptr;
}

std::vector<const Outlet*> ClassDescription::outlets() const {
    std::vector<const Outlet*> all;
    // A name declared in both a subclass and its superclass appears twice, the subclass's outlet
    // first.
    for (const ClassDescription* c = this; c != nullptr; c = c->superclass()) {
        for (const Outlet& outlet : c->fOutlets) {
            all.push_back(&outlet);
        }
    }
    return all;
}

Retained<NSObject> ClassDescription::create() const {
    return fCreate ? fCreate() : nullptr;
}

Retained<NSObject> ClassDescription::createWithBundle(NSBundle* bundle) const {
    return fCreateWithBundle ? fCreateWithBundle(bundle) : nullptr;
}

void ClassDescription::addMethod(Method method) {
    for (Method& existing : fMethods) {
        // Describing a selector again replaces the earlier entry of this class; a superclass's
        // entry is untouched and merely hidden.
        if (existing.selector == method.selector) {
            existing = std::move(method);
            return;
        }
    }
    fMethods.push_back(std::move(method));
}

void ClassDescription::addOutlet(Outlet outlet) {
    fOutlets.push_back(std::move(outlet));
}

void RegisterClass(ClassDescription* description) {
    std::lock_guard<std::mutex> guard(RuntimeLock());
    ClassTables& tables = Classes();
    if (!tables.byName.emplace(description->name(), description).second) {
        std::fprintf(stderr, "objc: class %s is described twice; the first one is used\n",
                     description->name().c_str());
        // Leaves before the type index is touched, so a refused description enters neither table.
        return;
    }
    tables.byType.emplace(description->type(), description);
}

const ClassDescription* ClassNamed(std::string_view name) {
    std::lock_guard<std::mutex> guard(RuntimeLock());
    auto found = Classes().byName.find(name);
    return found == Classes().byName.end() ? nullptr : found->second;
}

const ClassDescription* ClassOf(const NSObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // typeid on a dereferenced polymorphic object gives its dynamic type, and would throw on null,
    // hence the check above.
    if (const ClassDescription* exact = ClassOfType(typeid(*object))) {
        return exact;
    }
    // A class that describes nothing of its own answers as its nearest described
    // ancestor.
    std::vector<ClassDescription*> all;
    {
        // Held just long enough to copy the pointers: Depth() below takes the same lock through
        // superclass() and would deadlock.
        std::lock_guard<std::mutex> guard(RuntimeLock());
        for (auto& [name, description] : Classes().byName) {
            all.push_back(description);
        }
    }
    const ClassDescription* best = nullptr;
    unsigned bestDepth = 0;
    for (const ClassDescription* description : all) {
        if (description->isInstance(const_cast<NSObject*>(object))) {
            unsigned depth = Depth(description);
            // An object of an undescribed subclass matches several classes, say NSObject at depth
            // 1 and its direct subclass at depth 2; the deeper one wins. On a tie the first by
            // name stays.
            if (best == nullptr || depth > bestDepth) {
                best = description;
                bestDepth = depth;
            }
        }
    }
    return best;
}

bool RespondsToSelector(const NSObject* object, SEL selector) {
    const ClassDescription* description = ClassOf(object);
    return description != nullptr && description->methodFor(selector) != nullptr;
}

bool SendMessage(NSObject* target, SEL selector, const MessageArguments& arguments) {
    if (target == nullptr) {
        return false;
    }
    const ClassDescription* description = ClassOf(target);
    const Method* method = description ? description->methodFor(selector) : nullptr;
    if (method == nullptr) {
        std::fprintf(stderr, "objc: %s does not answer %s\n",
                     description ? description->name().c_str() : typeid(*target).name(),
                     sel_getName(selector));
        return false;
    }
    // A method may ignore the one object it is sent; one that needs more gets nothing.
    if (arguments.count < method->argumentCount && method->argumentCount > 1) {
        // A handler that takes 3 arguments and is sent 1 ends here. A method that takes 1 and is
        // sent 0 still runs, with a nil object.
        std::fprintf(stderr, "objc: %s was sent %s with %u arguments\n",
                     description->name().c_str(), sel_getName(selector), arguments.count);
        return false;
    }
    // No runtime lock is held by now, so the method may send messages or register selectors
    // itself.
    method->invoke(target, arguments);
    return true;
}

// Reached from a class's registration, usually during static initialisation, so a selector whose
// colons disagree with its method stops the program before any message is sent to that class.
void DescriptionError(const std::string& className, const char* selectorName, const char* problem) {
    std::fprintf(stderr, "objc: class %s, %s: %s\n", className.c_str(), selectorName, problem);
    std::fflush(stderr);
    std::abort();
}

} // namespace Platform::ObjC

// Naming NSObject as its own superclass makes both type indexes equal, the mark superclass() tests
// for. The empty body gives the root no methods or outlets, so a lookup that climbs this far finds
// nothing.
OBJC_IMPLEMENTATION(NSObject, NSObject) {}
