import { useLayoutEffect, useRef, type RefObject } from "react";

// A ref that holds `value` as of the latest render, for callbacks that must stay the same
// function across renders or that resume after a wait.
export function useLatest<T>(value: T): Readonly<RefObject<T>> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
