// A text table in both languages. Views read it at render time (deskTexts.pause),
// so a table built here answers in the language of the moment: a view that
// subscribes through useLang, or sits under one that does, switches at once.
import { currentLang } from "./index";

/** The English side of a table: the same keys, any string where Chinese has a literal. */
export type English<T> = T extends string
  ? string
  : T extends (...args: infer A) => infer R
    ? (...args: A) => English<R>
    : T extends readonly unknown[]
      ? { readonly [K in keyof T]: English<T[K]> }
      : T extends object
        ? { readonly [K in keyof T]: English<T[K]> }
        : T;

export function bilingual<T extends object>(zh: T, en: English<T>): T {
  // A part of a table (drawingTexts.menu) is itself a table, so a view may keep it
  // in a constant and still read the language of the moment.
  const parts = new Map<PropertyKey, object>();
  return new Proxy(zh, {
    get: (target, key) => {
      const own = Reflect.get(target, key);
      if (own === null || typeof own !== "object") return Reflect.get(currentLang() === "en" ? (en as object) : target, key);
      let part = parts.get(key);
      if (!part) parts.set(key, (part = bilingual(own as object, Reflect.get(en as object, key) as never)));
      return part;
    },
  });
}
