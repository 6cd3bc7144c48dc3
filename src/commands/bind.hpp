#pragma once
// Binding command functions to registry entries.
//
// Every area binds its commands in one function, called from commands::bind_all (all.cpp); see
// commands/papierkorb.cpp for a complete area:
//
//   void zv::commands::papierkorb::bind(Registry& reg) {
//     commands::bind(reg, "papierkorb_frist_set", [](store::Store& store, std::int64_t tage) {
//       return store.with([&](SQLite::Database& db) { return store::papierkorb::frist_setzen(db, tage); });
//     });
//   }
//
// The function's parameters, in any order you like, are
//  - managed objects, recognised by type (taken by reference, or as std::shared_ptr to keep the
//    object alive in asynchronous work):
//      store::Store  -> "store"          live::SessionManager -> "mgr"     app::App    -> "app"
//      datenordner::Datenordner -> "ordner"   api::Dienst -> "dienst"    app::Window -> "window"
//      shell::overlay::Overlay -> "ov"   handover::GeoeffneteDateien -> "st"
//      server::selftest::ProbeManager -> "mgr" (the reachability commands)
//  - arguments: every other parameter, matched in order to the entry's keys. A key marked optional
//    must be a std::optional<T> (missing or null = nullopt); an unmarked key must not be.
//    T is decoded strictly (args.hpp); for your own structures declare a strict-reader record
//    (record_of, json/strict.hpp) or a Decode<T> specialisation.
//  The function must have one fixed signature: a plain function or a lambda without auto parameters.
// bind() checks the function against the entry (argument count, optional marks, managed objects)
// and throws std::logic_error on a mismatch, so a wrong binding fails the first test that binds all.
//
// What the function returns is the answer:
//  - a value convertible to nlohmann::json or ordered_json (declared member order kept) -> resolved
//    with its JSON; void -> null; std::optional<T> -> null or the value;
//  - std::expected<T, AppError> -> the value, or rejected with the AppError object;
//  - std::expected<T, std::string> -> the value, or rejected with the failure text as JSON string;
//  - a thrown AppError (or SQLite::Exception, answered as AppError "db") -> rejected with the object;
//    a thrown FailureText -> rejected with its text as JSON string.
//
// Threads: a synchronous entry's function runs on the thread that delivered the call and has
// answered when dispatch returns. For an asynchronous entry the function runs as a task:
//  - returning boost::asio::awaitable<R> (R as above): a coroutine on the runtime's io_context
//    (rt/runtime.hpp) -- use this for waiting on the session engine or other async work; such
//    files include commands/bind_async.hpp;
//  - returning a plain value: run on the runtime's blocking pool (files, SQLite, blocking HTTP).
// Decoding happens inside the task; answers of asynchronous calls arrive in the order they end.
// Coroutine functions receive their arguments by value or as references that stay valid until the
// coroutine ends. Managed objects live as long as the process; take a std::shared_ptr when work you
// start yourself (a detached task, a thread) outlives the call.
//
// Testing a binding: tests/support/command_bench.hpp gives a registry, state and fake App with a
// dispatcher; bind your area into it and call commands with argument texts.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/args.hpp"
#include "commands/registry.hpp"
#include "common/error.hpp"
#include "app/app.hpp"
#include "commands/state.hpp"

// Only the name: files that bind coroutines include commands/bind_async.hpp, which brings Asio.
namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace zv::commands {

// A failure answered as a plain JSON string (the form of the live-session commands).
class FailureText : public std::exception {
 public:
  explicit FailureText(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

template <class F>
void bind(Registry& reg, std::string_view name, F f);

namespace detail {

// A refusal of the dispatcher: answered as a JSON string, no command code has run.
struct Refusal {
  std::string text;
};

std::string json_text(const nlohmann::json& j);
std::string json_text(const nlohmann::ordered_json& j);
std::string json_string(std::string_view text);
Refusal missing_key(const Entry& e, const Key& k);
Refusal wrong_type(const Entry& e, const Key& k, const DecodeError& err);
Refusal bytes_payload(const Entry& e, const Key& k);
Refusal unreadable_args(const Entry& e, const Key& k, const std::string& description);
Refusal not_managed(const Entry& e, Managed m);
// Rejects with the answer for the exception in flight.
void reject_current(const Responder& answer);
void spawn(boost::asio::awaitable<void, boost::asio::any_io_executor> task);
void post_blocking(std::function<void()> job);
[[noreturn]] void mismatch(const Entry& e, const std::string& why);

// Managed object traits, one per object type.
template <class T>
struct ManagedTraits {
  static constexpr bool managed = false;
};
#define ZV_MANAGED_SLOT(Type, flag, member)                                                 \
  template <>                                                                               \
  struct ManagedTraits<Type> {                                                              \
    static constexpr bool managed = true;                                                   \
    static constexpr bool shareable = true;                                                 \
    static constexpr Managed kind = Managed::flag;                                          \
    static std::shared_ptr<Type> share(const Invocation& inv) { return inv.state->member; } \
  };
ZV_MANAGED_SLOT(store::Store, store, store)
ZV_MANAGED_SLOT(live::SessionManager, mgr, session_manager)
ZV_MANAGED_SLOT(server::selftest::ProbeManager, mgr, probe_manager)
ZV_MANAGED_SLOT(::zv::datenordner::Datenordner, ordner, datenordner)
ZV_MANAGED_SLOT(::zv::api::Dienst, dienst, dienst)
ZV_MANAGED_SLOT(shell::overlay::Overlay, ov, overlay)
ZV_MANAGED_SLOT(::zv::handover::GeoeffneteDateien, st, geoeffnete_dateien)
#undef ZV_MANAGED_SLOT
template <>
struct ManagedTraits<app::App> {
  static constexpr bool managed = true;
  static constexpr bool shareable = false;
  static constexpr Managed kind = Managed::app;
};
template <>
struct ManagedTraits<app::Window> {
  static constexpr bool managed = true;
  static constexpr bool shareable = false;
  static constexpr Managed kind = Managed::window;
};

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class P>
struct Param {
  using B = std::remove_cvref_t<P>;
  static constexpr bool shared = [] {
    if constexpr (is_shared_ptr<B>::value)
      return ManagedTraits<std::remove_cv_t<typename B::element_type>>::managed;
    else
      return false;
  }();
  static constexpr bool by_ref = ManagedTraits<std::remove_cv_t<B>>::managed;
  static constexpr bool managed = shared || by_ref;
  static constexpr Managed kind = [] {
    if constexpr (shared)
      return ManagedTraits<std::remove_cv_t<typename B::element_type>>::kind;
    else if constexpr (by_ref)
      return ManagedTraits<B>::kind;
    else
      return Managed::none;
  }();
  static_assert(!by_ref || std::is_lvalue_reference_v<P>, "take managed objects by reference or shared_ptr");
  // How the decoded value is held until the call.
  using Held = std::conditional_t<by_ref, std::reference_wrapper<std::remove_reference_t<P>>, B>;
};

// Function signature traits.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};

// The position of parameter I among the arguments (managed objects not counted).
template <class Params, std::size_t I>
constexpr std::size_t arg_position() {
  return []<std::size_t... J>(std::index_sequence<J...>) {
    return (std::size_t{0} + ... + (Param<std::tuple_element_t<J, Params>>::managed ? 0 : 1));
  }
  (std::make_index_sequence<I>{});
}

template <class P, std::size_t Pos>
typename Param<P>::Held decode_param(const Invocation& inv) {
  using Pm = Param<P>;
  using B = typename Pm::B;
  const Entry& e = *inv.entry;
  if constexpr (Pm::shared) {
    using T = std::remove_cv_t<typename B::element_type>;
    auto obj = ManagedTraits<T>::share(inv);
    if (!obj) throw not_managed(e, Pm::kind);
    return obj;
  } else if constexpr (Pm::by_ref) {
    using T = std::remove_cv_t<B>;
    if constexpr (std::is_same_v<T, app::App>) {
      return std::ref(*inv.app);
    } else if constexpr (std::is_same_v<T, app::Window>) {
      return std::ref(const_cast<app::Window&>(inv.window));
    } else {
      auto obj = ManagedTraits<T>::share(inv);
      if (!obj) throw not_managed(e, Pm::kind);
      return std::ref(*obj);  // the state keeps the object alive beyond the call
    }
  } else {
    const Key& key = e.keys[Pos];
    if (const std::string* why = inv.args.unreadable_text()) throw unreadable_args(e, key, *why);
    if (inv.args.is_bytes()) throw bytes_payload(e, key);
    const nlohmann::json* v = inv.args.find(key.name);
    try {
      if constexpr (is_optional<B>::value) {
        if (!v || v->is_null()) return B{};
        return B{Decode<typename B::value_type>::from(*v)};
      } else {
        if (!v) throw missing_key(e, key);
        if constexpr (std::is_same_v<B, nlohmann::json>) {
          if (v->is_null()) invalid_type(*v, "a value");
        }
        return Decode<B>::from(*v);
      }
    } catch (const DecodeError& err) {
      throw wrong_type(e, key, err);
    }
  }
}

template <class Params, std::size_t... I>
auto decode_all(const Invocation& inv, std::index_sequence<I...>) {
  // Braced initialisation decodes in parameter order; the first refusal wins.
  return std::tuple<typename Param<std::tuple_element_t<I, Params>>::Held...>{
      decode_param<std::tuple_element_t<I, Params>, arg_position<Params, I>()>(inv)...};
}

template <class T>
struct is_reference_wrapper : std::false_type {};
template <class T>
struct is_reference_wrapper<std::reference_wrapper<T>> : std::true_type {};

template <class H>
decltype(auto) unwrap(H& h) {
  if constexpr (is_reference_wrapper<H>::value)
    return h.get();
  else
    return (h);
}

template <class Params, class F, class Held, std::size_t... I>
decltype(auto) call_with(F& f, Held& held, std::index_sequence<I...>) {
  return f(static_cast<std::tuple_element_t<I, Params>&&>(unwrap(std::get<I>(held)))...);
}

template <class T>
std::string value_json(T&& v) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, nlohmann::json> || std::is_same_v<V, nlohmann::ordered_json>) {
    return json_text(v);
  } else if constexpr (is_optional<V>::value) {
    return v ? value_json(*v) : std::string("null");
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const V&>) {
    return json_text(nlohmann::ordered_json(v));
  } else {
    return json_text(nlohmann::json(v));
  }
}

// Answers a function's result.
template <class R>
void answer_result(const Responder& answer, R&& r) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_expected<V>::value) {
    if (!r.has_value()) {
      if constexpr (std::is_same_v<typename V::error_type, AppError>)
        answer.reject(r.error().to_json());
      else if constexpr (std::is_convertible_v<const typename V::error_type&, std::string_view>)
        answer.reject(json_string(r.error()));
      else
        static_assert(sizeof(V) == 0, "std::expected errors must be AppError or std::string");
      return;
    }
    if constexpr (std::is_void_v<typename V::value_type>)
      answer.resolve("null");
    else
      answer.resolve(value_json(std::move(*r)));
  } else {
    answer.resolve(value_json(std::forward<R>(r)));
  }
}

// Runs a plain function for one call and answers.
template <class Params, class R, class F>
void run_plain(F& f, const Invocation& inv) {
  try {
    constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Params>>{};
    auto held = decode_all<Params>(inv, seq);
    if constexpr (std::is_void_v<R>) {
      call_with<Params>(f, held, seq);
      inv.answer.resolve("null");
    } else {
      answer_result(inv.answer, call_with<Params>(f, held, seq));
    }
  } catch (const Refusal& r) {
    inv.answer.reject(json_string(r.text));
  } catch (...) {
    reject_current(inv.answer);
  }
}

// Starts a coroutine function for one call on the runtime; defined in commands/bind_async.hpp.
template <class Params, class R, class F>
void spawn_coroutine(std::shared_ptr<F> f, Invocation inv);

// One parameter of the check below: a managed object once at most, an argument with whether it is optional.
template <class Pm>
void check_param(const Entry& e, Managed& managed, std::vector<bool>& optional) {
  if constexpr (Pm::managed) {
    if (has(managed, Pm::kind))
      mismatch(e, "managed object `" + std::string(parameter_name(Pm::kind)) + "` taken twice");
    managed = managed | Pm::kind;
  } else {
    optional.push_back(is_optional<typename Pm::B>::value);
  }
}

// A function of its own rather than a lambda of lambdas, which clang 16 cannot instantiate.
template <class Params, std::size_t... I>
void check_params([[maybe_unused]] const Entry& e, [[maybe_unused]] Managed& managed,
                  [[maybe_unused]] std::vector<bool>& optional, std::index_sequence<I...>) {
  (check_param<Param<std::tuple_element_t<I, Params>>>(e, managed, optional), ...);
}

// Checks the function's parameters against the entry.
template <class Params>
void check(const Entry& e) {
  Managed managed = Managed::none;
  std::vector<bool> optional;
  check_params<Params>(e, managed, optional, std::make_index_sequence<std::tuple_size_v<Params>>{});
  if (managed != e.managed)
    mismatch(e, "the function takes managed objects " + describe(managed) + ", the entry lists " + describe(e.managed));
  if (optional.size() != e.keys.size())
    mismatch(e, "the function takes " + std::to_string(optional.size()) + " arguments, the entry has " +
                    std::to_string(e.keys.size()) + " keys");
  for (std::size_t i = 0; i < optional.size(); ++i) {
    if (optional[i] != e.keys[i].optional)
      mismatch(e, "argument `" + e.keys[i].name + "` must " + (e.keys[i].optional ? "" : "not ") + "be std::optional");
  }
}

}  // namespace detail

template <class F>
void bind(Registry& reg, std::string_view name, F f) {
  const Entry* e = reg.find(name);
  if (!e) throw std::logic_error("bind: no command named " + std::string(name));
  using Sig = detail::Signature<std::decay_t<F>>;
  using Params = typename Sig::params;
  using R = typename Sig::result;
  detail::check<Params>(*e);
  auto fn = std::make_shared<std::decay_t<F>>(std::move(f));
  if constexpr (detail::is_awaitable<R>::value) {
    if (e->kind != Kind::async) detail::mismatch(*e, "a coroutine can only serve an asynchronous command");
    reg.set_handler(name, [fn](Invocation inv) { detail::spawn_coroutine<Params, R>(fn, std::move(inv)); });
  } else if (e->kind == Kind::async) {
    reg.set_handler(name, [fn](Invocation inv) {
      detail::post_blocking([fn, inv = std::move(inv)] { detail::run_plain<Params, R>(*fn, inv); });
    });
  } else {
    reg.set_handler(name, [fn](Invocation inv) { detail::run_plain<Params, R>(*fn, inv); });
  }
}

}  // namespace zv::commands
