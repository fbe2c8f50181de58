// The engine's native table: every name resolves, the documented list of names that stop
// the run is exact, and the GETx/SETx natives round-trip every published property.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "NativeCaller.h"
#include "platform/StrUtils.h"
#include "platform/TypeInfo.h"
#include "project/LmClass.h"

namespace lumo::test {
namespace {

class NativeTable : public ::testing::Test {
 protected:
  void SetUp() override { RegisterEngineNatives(); }
};

// The names docs/natives.md lists as stopping the run ("CLASS.MEMBER" in backticks at the
// start of a list item).
std::set<std::string> DocumentedUnavailable() {
  std::ifstream in(std::string(LUMO_TEST_DATA) + "/../../docs/natives.md");
  EXPECT_TRUE(in) << "docs/natives.md not found";
  std::set<std::string> names;
  const std::regex item(R"(^- `([A-Z0-9]+\.[A-Z0-9]+)`)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, item)) names.insert(m[1]);
  }
  return names;
}

std::string FullName(const TNativeGroup& group, std::string_view name) {
  return name.find('.') == std::string_view::npos
             ? std::string(group.Name) + "." + std::string(name)
             : std::string(name);
}

TEST_F(NativeTable, HasTheTenGroupsWithTheirSizes) {
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"SYSFUNC", 54},  {"LMBASE", 233}, {"LMCLASS", 83}, {"LMCSBARS", 38}, {"LMCSDATA", 97},
      {"LMCSDRAW", 22}, {"LMCSRPT", 63}, {"LMCSSTD", 44}, {"LMDATA", 69},   {"LMPROJ", 25}};
  ASSERT_EQ(EngineNativeTable().size(), sizes.size());
  size_t total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(EngineNativeTable()[i].Name, sizes[i].first);
    EXPECT_EQ(EngineNativeTable()[i].Natives.size(), sizes[i].second) << sizes[i].first;
    total += EngineNativeTable()[i].Natives.size();
    for (std::string_view name : EngineNativeTable()[i].Natives) {
      EXPECT_GE(FindNative(sizes[i].first, name), 0) << name << " is not registered";
    }
  }
  EXPECT_EQ(total, 728u);
}

TEST_F(NativeTable, EveryNameIsAnOperationOrOnTheDocumentedList) {
  const std::set<std::string> documented = DocumentedUnavailable();
  std::set<std::string> unavailable;
  for (const TNativeGroup& group : EngineNativeTable()) {
    for (std::string_view name : group.Natives) {
      const TNativeResolution how = ResolutionOf(group.Name, name);
      EXPECT_NE(how, TNativeResolution::Missing) << name;
      if (how == TNativeResolution::NotAvailable) unavailable.insert(FullName(group, name));
    }
  }
  for (const std::string& name : unavailable) {
    EXPECT_TRUE(documented.count(name)) << name << " stops the run but is not documented";
  }
  for (const std::string& name : documented) {
    EXPECT_TRUE(unavailable.count(name)) << name << " is documented as unavailable but is served";
  }
}

TEST_F(NativeTable, AnUnavailableNativeStopsTheRunAndTheSecretsStayUnread) {
  TNativeCaller caller;
  for (const char* name :
       {"TLUMODBAUTH.GETPASSWORD", "TLUMODBAUTH.SETPASSWORD", "TLUMODRIVERDATAVIEW.SETQUERY"}) {
    const std::string fault = caller.Call("LMDATA", name, {IntArg(0), StrArg("x")}, kStringResult);
    EXPECT_EQ(fault.rfind(std::string("not available in this version: ") + name, 0), 0u) << fault;
    EXPECT_EQ(caller.String(), "");
  }
}

TEST_F(NativeTable, ObjectsAreCheckedForClassAndLife) {
  TNativeCaller caller;
  TStringList wrong;
  EXPECT_NE(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {ObjArg(&wrong)}, kIntResult)
                .find("An object of class TStringList where a TLumoComponent is expected"),
            std::string::npos);
  EXPECT_NE(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {ObjArg(nullptr)}, kIntResult)
                .find("A nil object where a TLumoComponent is expected"),
            std::string::npos);
  ScriptObjects().Forget(&wrong);  // not a component: nothing tells the table it goes
  auto* control = new TLumoControl(nullptr);
  const uint32_t handle = ScriptObjects().Handle(control);
  delete control;
  EXPECT_NE(caller
                .Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE",
                      {IntArg(static_cast<int32_t>(handle))}, kIntResult)
                .find("Invalid object handle"),
            std::string::npos);
  EXPECT_NE(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {}, kIntResult)
                .find("The native expects more arguments (1)"),
            std::string::npos);
}

// A handle keeps the last class it passed: the check must still see a freed object, and an
// object of another class that takes over the freed handle's place in the table.
TEST_F(NativeTable, AHandleThatPassedItsClassCheckIsStillCheckedForLifeAndClass) {
  TNativeCaller caller;
  auto* control = new TLumoControl(nullptr);
  const auto handle = static_cast<int32_t>(ScriptObjects().Handle(control));
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {IntArg(handle)}, kIntResult),
              "");
  }
  delete control;
  EXPECT_NE(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {IntArg(handle)}, kIntResult)
                .find("Invalid object handle"),
            std::string::npos);
  TStringList list;
  const auto reused = static_cast<int32_t>(ScriptObjects().Handle(&list));
  EXPECT_EQ(reused & kHandleIndexMask, handle & kHandleIndexMask) << "the place is not reused";
  EXPECT_NE(caller.Call("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE", {IntArg(reused)}, kIntResult)
                .find("An object of class TStringList where a TLumoComponent is expected"),
            std::string::npos);
  ScriptObjects().Forget(&list);
}

// The class a handle passed is kept with its place in the table: a freed handle whose place
// now holds an object of the same class, which passed the check too, is still refused, by
// the getters and setters of the table alike.
TEST_F(NativeTable, AFreedHandleIsRefusedWhenItsPlaceHoldsAnObjectOfTheSameClass) {
  struct TCase {
    const char* Name;
    std::vector<TNativeArg> More;
  };
  const TCase cases[] = {{"TLUMOCOMPONENT.GETVISIBLE", {}},
                         {"TLUMOCOMPONENT.SETVISIBLE", {IntArg(1)}}};
  for (const TCase& c : cases) {
    TNativeCaller caller;
    auto args = [&](int32_t handle) {
      std::vector<TNativeArg> all{IntArg(handle)};
      all.insert(all.end(), c.More.begin(), c.More.end());
      return all;
    };
    auto* first = new TLumoControl(nullptr);
    const auto old_handle = static_cast<int32_t>(ScriptObjects().Handle(first));
    EXPECT_EQ(caller.Call("LMCLASS", c.Name, args(old_handle), kIntResult), "") << c.Name;
    delete first;
    TLumoControl second(nullptr);
    const auto new_handle = static_cast<int32_t>(ScriptObjects().Handle(&second));
    ASSERT_EQ(new_handle & kHandleIndexMask, old_handle & kHandleIndexMask) << "not reused";
    EXPECT_EQ(caller.Call("LMCLASS", c.Name, args(new_handle), kIntResult), "") << c.Name;
    EXPECT_NE(
        caller.Call("LMCLASS", c.Name, args(old_handle), kIntResult).find("Invalid object handle"),
        std::string::npos)
        << c.Name;
  }
}

// A GETx native of a property that only some descendants of its class publish finds the
// property of each object's own class, one class after the other.
TEST_F(NativeTable, APropertyOfSomeDescendantsIsFoundForEachObjectsClass) {
  int checked = 0;
  for (const TNativeGroup& group : EngineNativeTable()) {
    for (std::string_view name : group.Natives) {
      if (ResolutionOf(group.Name, name) != TNativeResolution::Property) continue;
      const size_t dot = name.find('.');
      const std::string member(name.substr(dot + 1));
      const TClassInfo* named = EngineClass(name.substr(0, dot));
      if (!member.starts_with("GET") || !named || named->FindProperty(member.substr(3))) continue;
      const TClassInfo* with = nullptr;
      const TClassInfo* without = nullptr;
      for (const TClassInfo* info : RegisteredClasses()) {
        if (!info->InheritsFrom(*named) || !info->CanCreate()) continue;
        const TPropInfo* prop = info->FindProperty(member.substr(3));
        if (prop && prop->GetOrd && !with) with = info;
        if (!prop && !without) without = info;
      }
      if (!with || !without) continue;
      SCOPED_TRACE(std::string(name) + " on " + with->Name() + " and " + without->Name());
      std::unique_ptr<TObject> a(with->Create(nullptr));
      std::unique_ptr<TObject> b(without->Create(nullptr));
      const TPropInfo& prop = *with->FindProperty(member.substr(3));
      TNativeCaller caller;
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(
            caller.Call(std::string(group.Name), std::string(name), {ObjArg(a.get())}, kIntResult),
            "");
        EXPECT_EQ(caller.Int(), static_cast<int32_t>(prop.GetOrd(*a)));
        EXPECT_NE(
            caller.Call(std::string(group.Name), std::string(name), {ObjArg(b.get())}, kIntResult)
                .find("The class " + without->Name() + " has no property"),
            std::string::npos);
      }
      ScriptObjects().Forget(a.get());
      ScriptObjects().Forget(b.get());
      ++checked;
    }
  }
  EXPECT_GE(checked, 1) << "no native of a property that only some descendants publish";
}

// ---- GETx / SETx through the property registry ---------------------------------------------

// A value different from the current one, of the property's kind.
TNativeArg OtherValue(const TPropInfo& prop, const TObject& object) {
  if (prop.GetOrd) {
    const int64_t now = prop.GetOrd(object);
    if (prop.Kind == TTypeKind::tkEnumeration) {
      const auto count = static_cast<int64_t>(prop.EnumType->Identifiers.size());
      return IntArg(static_cast<int32_t>((now + 1) % count));
    }
    if (prop.Kind == TTypeKind::tkSet) return IntArg(static_cast<int32_t>(now ^ 1));
    return IntArg(static_cast<int32_t>(now + 3));
  }
  if (prop.GetFloat) return FloatArg(prop.GetFloat(object) + 1.25);
  return StrArg(prop.GetStr(object) + "abc");
}

// A class that can be made and publishes the property: the named one, or for an abstract
// class a registered descendant. The canvas (abstract, with no descendant here) is left out.
const TClassInfo* ConcreteClass(const std::string& name, const std::string& property) {
  const TClassInfo* named = EngineClass(name);
  if (!named || SameText(name, "TBASEREPORT")) return nullptr;
  if (named->CanCreate() && named->FindProperty(property)) return named;
  for (const TClassInfo* info : RegisteredClasses()) {
    if (info->InheritsFrom(*named) && info->CanCreate() && info->FindProperty(property))
      return info;
  }
  return nullptr;
}

TEST_F(NativeTable, EveryPublishedPropertyRoundTripsThroughItsNatives) {
  int checked = 0;
  int took = 0;  // values set from byte code that read back as set
  for (const TNativeGroup& group : EngineNativeTable()) {
    for (std::string_view name : group.Natives) {
      if (ResolutionOf(group.Name, name) != TNativeResolution::Property) continue;
      const size_t dot = name.find('.');
      const std::string member(name.substr(dot + 1));
      if (!member.starts_with("GET")) continue;
      const std::string class_name(name.substr(0, dot));
      const TClassInfo* cls = ConcreteClass(class_name, member.substr(3));
      if (!cls) continue;
      SCOPED_TRACE(std::string(name));
      std::unique_ptr<TObject> object(cls->Create(nullptr));
      const TPropInfo& prop = *cls->FindProperty(member.substr(3));
      if (!prop.GetOrd && !prop.GetFloat && !prop.GetStr && !prop.GetObj) continue;
      TNativeCaller caller;
      if (prop.GetObj) {
        ASSERT_EQ(caller.Call(std::string(group.Name), std::string(name), {ObjArg(object.get())},
                              kIntResult),
                  "");
        EXPECT_EQ(caller.Object(), prop.GetObj(*object));
        // A held object's handle dies with its holder.
        const auto handle = static_cast<uint32_t>(caller.Int());
        object.reset();
        EXPECT_TRUE(handle == 0 || !ScriptObjects().Valid(handle));
        ++checked;
        continue;
      }
      const std::string setter = class_name + ".SET" + member.substr(3);
      const bool writable = ResolutionOf(group.Name, setter) == TNativeResolution::Property;
      TNativeArg value = OtherValue(prop, *object);
      if (writable) {
        ASSERT_EQ(
            caller.Call(std::string(group.Name), setter, {ObjArg(object.get()), value}, kNoResult),
            "");
      }
      const int kind = prop.GetOrd ? kIntResult : prop.GetFloat ? kFloatResult : kStringResult;
      ASSERT_EQ(
          caller.Call(std::string(group.Name), std::string(name), {ObjArg(object.get())}, kind),
          "");
      // The same value set from C++ on a twin: the class's own rules apply to both.
      std::unique_ptr<TObject> twin(cls->Create(nullptr));
      if (writable) {
        if (prop.SetOrd) prop.SetOrd(*twin, value.Integer);
        if (prop.SetFloat) prop.SetFloat(*twin, value.Float);
        if (prop.SetStr) prop.SetStr(*twin, value.String);
      }
      if (prop.GetOrd) {
        EXPECT_EQ(caller.Int(), static_cast<int32_t>(prop.GetOrd(*object)));
        EXPECT_EQ(caller.Int(), static_cast<int32_t>(prop.GetOrd(*twin)));
      } else if (prop.GetFloat) {
        EXPECT_DOUBLE_EQ(caller.Float(), prop.GetFloat(*object));
        EXPECT_NEAR(caller.Float(), prop.GetFloat(*twin), 1e-9);
      } else {
        EXPECT_EQ(caller.String(), prop.GetStr(*object));
        EXPECT_EQ(caller.String(), prop.GetStr(*twin));
      }
      ScriptObjects().Forget(object.get());  // a persistent item is no component
      if (writable) {
        took += prop.GetOrd     ? caller.Int() == value.Integer
                : prop.GetFloat ? std::abs(caller.Float() - value.Float) < 1e-9
                                : caller.String() == value.String;
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 70);
  EXPECT_GE(took, 55);
}

}  // namespace
}  // namespace lumo::test
