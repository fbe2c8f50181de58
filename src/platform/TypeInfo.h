// The one registry of classes and their published properties.
//
// Every class with stored settings describes its published properties here: per class an
// ordered table (ancestor entries first, each class in declaration order; a redeclared
// property keeps its ancestor's place) of descriptors with kind, identifiers, declared
// default, stored condition, getter and setter. The project file, the text form of
// projects and the script natives all read and write properties through this table.
// The class registry (find a class by name, construct it with an owner) lives here too.
//
//   class TBox : public TComponent {
//     LUMO_CLASS(TBox)
//    public:
//     using TComponent::TComponent;
//     double Width() const;  void SetWidth(double);
//   };
//   LUMO_DEFINE_CLASS(TBox, TComponent, [](auto& c) {
//     c.Prop("Width", &TBox::Width, &TBox::SetWidth);
//   })
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Sets.h"

namespace lumo {

class TObject;
class TPersistent;
class TComponent;
class TClassInfo;

// The platform's type kinds; the numbers appear in messages ("TTypeKind = 8").
enum class TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkInt64 = 16,
};

enum class TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// What an object-valued property holds, which decides how it is stored.
enum class TObjectRole : uint8_t {
  orPersistent,      // an owned settings object, stored as a nested property list
  orComponent,       // a reference to a component, stored by name
  orComponentList,   // a list of component references, stored as names
  orPersistentList,  // a list owning persistent items of mixed classes
};

// Identifiers of an enumeration in ordinal order (also the element names of a set).
struct TEnumInfo {
  std::string Name;
  std::vector<std::string> Identifiers;

  // Ordinal of an identifier (case-insensitive), or -1.
  int Ordinal(std::string_view identifier) const;
  // Identifier of an ordinal, or "" when out of range.
  const std::string& Identifier(int64_t ordinal) const;
};

// The enumeration identifiers of E; declared with LUMO_ENUM_INFO next to the enumeration.
template <class E>
const TEnumInfo& EnumInfo();

const TEnumInfo& BooleanEnumInfo();

// A getter, setter or stored condition of the registry: a plain function pointer with the
// small state it calls (the member function it wraps) kept inline, so that a read through
// the registry is one indirect call with no allocation behind it.
template <class Signature>
class TPropAccess;

template <class R, class... A>
class TPropAccess<R(A...)> {
 public:
  static constexpr size_t kStateSize = 2 * sizeof(void*);  // a member function pointer

  TPropAccess() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TPropAccess> &&
           std::is_invocable_r_v<R, const F&, A...>) TPropAccess(F function)
      : call_(&Invoke<F>) {
    static_assert(
        std::is_trivially_copyable_v<F> && sizeof(F) <= kStateSize && alignof(F) <= alignof(void*),
        "a registry accessor keeps only a small trivially copyable state");
    ::new (static_cast<void*>(state_)) F(function);
  }

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(A... arguments) const { return call_(state_, static_cast<A&&>(arguments)...); }

 private:
  template <class F>
  static R Invoke(const unsigned char* state, A... arguments) {
    return (*std::launder(reinterpret_cast<const F*>(state)))(static_cast<A&&>(arguments)...);
  }

  R (*call_)(const unsigned char*, A...) = nullptr;
  alignas(void*) unsigned char state_[kStateSize] = {};
};

struct TPropInfo {
  std::string Name;
  TTypeKind Kind = TTypeKind::tkUnknown;
  const TEnumInfo* EnumType = nullptr;  // enumeration and set kinds
  TFloatType FloatType = TFloatType::ftDouble;
  // Class of an object property; a function because a class may hold its own kind.
  const TClassInfo& (*PropClassOf)() = nullptr;
  TObjectRole Role = TObjectRole::orPersistent;
  bool HasDefault = false;  // a declared default (ordinal and set kinds)
  int64_t Default = 0;
  const TClassInfo* Declarer = nullptr;  // the class whose declaration this is

  TPropAccess<bool(const TObject&)> Stored;  // empty: always stored
  TPropAccess<int64_t(const TObject&)> GetOrd;
  TPropAccess<void(TObject&, int64_t)> SetOrd;
  TPropAccess<double(const TObject&)> GetFloat;
  TPropAccess<void(TObject&, double)> SetFloat;
  TPropAccess<std::string(const TObject&)> GetStr;
  TPropAccess<void(TObject&, const std::string&)> SetStr;
  TPropAccess<TObject*(const TObject&)> GetObj;
  TPropAccess<void(TObject&, TObject*)> SetObj;

  const TClassInfo* PropClass() const { return PropClassOf ? &PropClassOf() : nullptr; }
  bool IsOrdinal() const;
  bool IsWritable() const;
  bool IsStored(const TObject& instance) const { return !Stored || Stored(instance); }
};

namespace detail {
template <class T, class = void>
struct HasObjectRole : std::false_type {};
template <class T>
struct HasObjectRole<T, std::void_t<decltype(T::kObjectRole)>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TSet<E>> : std::true_type {
  using Element = E;
};
}  // namespace detail

template <class T>
class TClassBuilder;

class TClassInfo {
 public:
  using Factory = std::function<TObject*(TComponent* owner)>;

  TClassInfo(std::string name, const TClassInfo* parent, Factory factory);

  // Builds the info of class T: its factory and the properties that `declare` adds.
  template <class T, class Declare>
  static TClassInfo Make(std::string name, const TClassInfo* parent, Declare declare);

  const std::string& Name() const { return name_; }
  const TClassInfo* Parent() const { return parent_; }
  bool InheritsFrom(const TClassInfo& ancestor) const;
  bool CanCreate() const { return static_cast<bool>(factory_); }
  // Constructs an instance with the given owner (owner may be null); EClassNotFound-like
  // failure when the class is abstract.
  TObject* Create(TComponent* owner) const;

  // All published properties, ancestors first.
  const std::vector<std::shared_ptr<const TPropInfo>>& Properties() const { return props_; }
  // Case-insensitive lookup, or null.
  const TPropInfo* FindProperty(std::string_view name) const;

  // Adds a property; a name the ancestor already has replaces it at the ancestor's place.
  void AddProperty(TPropInfo info);

 private:
  std::string name_;
  const TClassInfo* parent_;
  Factory factory_;
  std::vector<std::shared_ptr<const TPropInfo>> props_;
};

// Declares the class machinery inside a class body.
#define LUMO_CLASS(Class)                                \
 public:                                                 \
  static const ::lumo::TClassInfo& StaticClass();        \
  const ::lumo::TClassInfo& ClassType() const override { \
    return StaticClass();                                \
  }                                                      \
                                                         \
 private:

// Defines the class info of Class (with parent Parent) in a source file; `declare` is a
// callable taking TClassBuilder<Class>& that adds the class's own published properties.
#define LUMO_DEFINE_CLASS(Class, Parent, ...)                                         \
  const ::lumo::TClassInfo& Class::StaticClass() {                                    \
    static const ::lumo::TClassInfo info =                                            \
        ::lumo::TClassInfo::Make<Class>(#Class, &Parent::StaticClass(), __VA_ARGS__); \
    return info;                                                                      \
  }

// Declares the identifiers of an enumeration, in ordinal order.
#define LUMO_ENUM_INFO(Enum, ...)                              \
  template <>                                                  \
  inline const ::lumo::TEnumInfo& EnumInfo<Enum>() {           \
    static const ::lumo::TEnumInfo info{#Enum, {__VA_ARGS__}}; \
    return info;                                               \
  }

// Adds properties to a class info with the kind deduced from the getter's type.
template <class T>
class TClassBuilder {
 public:
  explicit TClassBuilder(TClassInfo& info) : info_(info) {}
  ~TClassBuilder() { Flush(); }

  // A property with getter and optional setter (nullptr for read-only).
  template <class B, class R, class S>
  TClassBuilder& Prop(std::string name, R (B::*getter)() const, S setter) {
    static_assert(std::is_base_of_v<B, T>, "getter of an unrelated class");
    Flush();
    pending_ = std::make_unique<TPropInfo>();
    pending_->Name = std::move(name);
    pending_->Declarer = &info_;
    Bind<std::remove_cvref_t<R>>(getter, setter);
    return *this;
  }
  // The declared default of an ordinal or set property.
  template <class V>
  TClassBuilder& Default(V value) {
    pending_->HasDefault = true;
    pending_->Default = ToOrd(value);
    return *this;
  }
  // The stored condition: a const member answering whether the value is stored.
  TClassBuilder& Stored(bool (T::*is_stored)() const) {
    pending_->Stored = [is_stored](const TObject& o) {
      return (static_cast<const T&>(o).*is_stored)();
    };
    return *this;
  }
  TClassBuilder& NotStored() {
    pending_->Stored = [](const TObject&) { return false; };
    return *this;
  }
  TClassBuilder& Float(TFloatType type) {
    pending_->FloatType = type;
    return *this;
  }
  TClassBuilder& Role(TObjectRole role) {
    pending_->Role = role;
    return *this;
  }

 private:
  template <class V>
  static int64_t ToOrd(V value) {
    if constexpr (detail::IsSet<V>::value) {
      return value.Bits();
    } else {
      return static_cast<int64_t>(value);
    }
  }
  template <class V>
  static V FromOrd(int64_t value) {
    if constexpr (detail::IsSet<V>::value) {
      return V::FromBits(static_cast<uint32_t>(value));
    } else if constexpr (std::is_same_v<V, bool>) {
      return value != 0;
    } else {
      return static_cast<V>(value);
    }
  }

  template <class V, class B, class R, class S>
  void Bind(R (B::*getter)() const, S setter) {
    TPropInfo& p = *pending_;
    if constexpr (std::is_same_v<V, bool>) {
      p.Kind = TTypeKind::tkEnumeration;
      p.EnumType = &BooleanEnumInfo();
      BindOrd<V>(getter, setter);
    } else if constexpr (std::is_enum_v<V>) {
      p.Kind = TTypeKind::tkEnumeration;
      p.EnumType = &EnumInfo<V>();
      BindOrd<V>(getter, setter);
    } else if constexpr (detail::IsSet<V>::value) {
      p.Kind = TTypeKind::tkSet;
      p.EnumType = &EnumInfo<typename detail::IsSet<V>::Element>();
      BindOrd<V>(getter, setter);
    } else if constexpr (std::is_same_v<V, char>) {
      p.Kind = TTypeKind::tkChar;
      BindOrd<V>(getter, setter);
    } else if constexpr (std::is_integral_v<V>) {
      p.Kind = sizeof(V) > 4 ? TTypeKind::tkInt64 : TTypeKind::tkInteger;
      BindOrd<V>(getter, setter);
    } else if constexpr (std::is_floating_point_v<V>) {
      p.Kind = TTypeKind::tkFloat;
      p.GetFloat = [getter](const TObject& o) {
        return static_cast<double>((static_cast<const T&>(o).*getter)());
      };
      if constexpr (!std::is_null_pointer_v<S>) {
        p.SetFloat = [setter](TObject& o, double v) { (static_cast<T&>(o).*setter)(v); };
      }
    } else if constexpr (std::is_same_v<V, std::string>) {
      p.Kind = TTypeKind::tkLString;
      p.GetStr = [getter](const TObject& o) {
        return std::string((static_cast<const T&>(o).*getter)());
      };
      if constexpr (!std::is_null_pointer_v<S>) {
        p.SetStr = [setter](TObject& o, const std::string& v) { (static_cast<T&>(o).*setter)(v); };
      }
    } else if constexpr (std::is_pointer_v<V>) {
      using C = std::remove_cv_t<std::remove_pointer_t<V>>;
      p.Kind = TTypeKind::tkClass;
      p.PropClassOf = &C::StaticClass;
      if constexpr (detail::HasObjectRole<C>::value) {
        p.Role = C::kObjectRole;
      } else if constexpr (std::is_base_of_v<TComponent, C>) {
        p.Role = TObjectRole::orComponent;
      }
      p.GetObj = [getter](const TObject& o) -> TObject* {
        return const_cast<C*>((static_cast<const T&>(o).*getter)());
      };
      if constexpr (!std::is_null_pointer_v<S>) {
        p.SetObj = [setter](TObject& o, TObject* v) {
          (static_cast<T&>(o).*setter)(CastForSetter<C>(v));
        };
      }
    } else {
      static_assert(sizeof(V) == 0, "unsupported published property type");
    }
  }

  template <class V, class B, class R, class S>
  void BindOrd(R (B::*getter)() const, S setter) {
    TPropInfo& p = *pending_;
    p.GetOrd = [getter](const TObject& o) {
      return ToOrd<V>((static_cast<const T&>(o).*getter)());
    };
    if constexpr (!std::is_null_pointer_v<S>) {
      p.SetOrd = [setter](TObject& o, int64_t v) { (static_cast<T&>(o).*setter)(FromOrd<V>(v)); };
    }
  }

  template <class C>
  static C* CastForSetter(TObject* value);

  void Flush() {
    if (pending_) info_.AddProperty(std::move(*pending_));
    pending_.reset();
  }

  TClassInfo& info_;
  std::unique_ptr<TPropInfo> pending_;
};

template <class T, class Declare>
TClassInfo TClassInfo::Make(std::string name, const TClassInfo* parent, Declare declare) {
  Factory factory;
  if constexpr (!std::is_abstract_v<T>) {
    if constexpr (std::is_constructible_v<T, TComponent*>) {
      factory = [](TComponent* owner) -> TObject* { return new T(owner); };
    } else if constexpr (std::is_default_constructible_v<T>) {
      factory = [](TComponent*) -> TObject* { return new T(); };
    }
  }
  TClassInfo info(std::move(name), parent, std::move(factory));
  {
    TClassBuilder<T> builder(info);
    declare(builder);
  }
  return info;
}

// A class info without properties of its own.
inline constexpr auto kNoProperties = [](auto&) {};

// ---- The class registry: classes found by name ----------------------------------------

void RegisterClass(const TClassInfo& info);
void UnregisterClass(const TClassInfo& info);
// The registered class of that name (case-insensitive), or null.
const TClassInfo* GetClass(std::string_view name);
// As GetClass, but a name not registered raises EClassNotFound "Class NAME not found".
const TClassInfo& FindClass(std::string_view name);
// Every registered class, in no particular order.
std::vector<const TClassInfo*> RegisteredClasses();

// Registration procedures grouped under a key (the component units register theirs under
// "LMCL"); RunRegistrationProcs runs the procedures of a key once per process.
void AddRegistrationProc(std::string_view key, std::function<void()> proc);
void RunRegistrationProcs(std::string_view key);

// ---- Access by property name (case-insensitive) ---------------------------------------

// The property of an object's class, or EPropertyError "Property NAME does not exist".
const TPropInfo& GetPropInfo(const TObject& instance, std::string_view name);
int64_t GetOrdProp(const TObject& instance, std::string_view name);
void SetOrdProp(TObject& instance, std::string_view name, int64_t value);
// Enumerations by identifier; an unknown identifier raises EPropertyError.
std::string GetEnumProp(const TObject& instance, std::string_view name);
void SetEnumProp(TObject& instance, std::string_view name, std::string_view identifier);
// Sets as comma-separated element identifiers in ascending order ("fsBold,fsItalic").
std::string GetSetProp(const TObject& instance, std::string_view name);
void SetSetProp(TObject& instance, std::string_view name, std::string_view elements);
double GetFloatProp(const TObject& instance, std::string_view name);
void SetFloatProp(TObject& instance, std::string_view name, double value);
std::string GetStrProp(const TObject& instance, std::string_view name);
void SetStrProp(TObject& instance, std::string_view name, const std::string& value);
TObject* GetObjectProp(const TObject& instance, std::string_view name);
void SetObjectProp(TObject& instance, std::string_view name, TObject* value);

// Set values as identifier lists, shared by the accessors above and the stored forms.
std::string SetToString(const TEnumInfo& elements, uint32_t bits);
uint32_t StringToSet(const TEnumInfo& elements, std::string_view text);

}  // namespace lumo
