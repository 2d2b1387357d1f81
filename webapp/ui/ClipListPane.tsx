import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import type { ClipList } from "./clipList";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipListPaneProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  activeTab: StatusTabKey;
  setActiveTab: (key: StatusTabKey) => void;
  onSelect: (clip: ClipRecord) => void;
}

// Cards are drawn only near the visible part of the list, so a list of many thousands of clips
// costs no more to show than a short one. The estimate (a card with its margin) only places
// cards not measured yet; a measured size stays with its clip, whatever arrives, is edited or
// is shown in another tab meanwhile.
const ESTIMATED_CARD_HEIGHT = 108;
const OVERSCAN = 8;

// A pane that is not laid out (a hidden window, a test document) reports no height, so no card
// is in view. The list is then drawn as if the pane's first pixel were: the cards at its top and
// the overscan after them, whatever height the pane gets once it is shown.
function observePaneRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => report({ width: rect.width, height: Math.max(rect.height, 1) }));
}

// The page never scrolls the pane, neither to a card nor to make up for a card measured anew
// above the view; only the person using it does.
function neverScroll() {}
const neverScrollOnResize = () => false;

const unstoredKeys = new WeakMap<ClipRecord, string>();
let unstoredCount = 0;

// A card's key: the id of a stored clip, a key of the record's own for one never stored (which
// may share its time and text with another).
function clipKey(clip: ClipRecord): number | string {
  if (clip.id !== undefined) return clip.id;
  let key = unstoredKeys.get(clip);
  if (key === undefined) {
    key = `unstored ${++unstoredCount}`;
    unstoredKeys.set(clip, key);
  }
  return key;
}

function ClipListPane({ clips, selectedClip, activeTab, setActiveTab, onSelect }: ClipListPaneProps) {
  const shown = clips.tab(activeTab);
  const empty = shown.length === 0;
  const paneRef = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Where the list starts in the pane's scrolled content: below the tabs and the count, whose
  // height can change without a render (fonts loading, the tabs wrapping in a narrow pane).
  const [listTop, setListTop] = useState(0);
  useLayoutEffect(() => {
    const measure = () => setListTop(listRef.current?.offsetTop ?? 0);
    measure();
    if (typeof ResizeObserver === "undefined" || !headRef.current) return;
    const observer = new ResizeObserver(measure);
    observer.observe(headRef.current);
    return () => observer.disconnect();
  }, [empty]);

  // A card measured anew moves the cards below it: they are put in place at once, before anything
  // else can see the list, as they would be in a list of the page's own flow.
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const onChange = useCallback((_: unknown, sync: boolean) => {
    if (!sync) queueMicrotask(() => flushSync(redraw));
  }, []);
  const keyOf = useCallback((index: number) => clipKey(shown.at(index)), [shown]);

  // The page is not built with the React Compiler, so nothing memoises the virtualizer's answers
  // behind its back; this component reads them afresh on every render.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer({
    onChange,
    count: shown.length,
    getScrollElement: () => paneRef.current,
    observeElementRect: observePaneRect,
    initialRect: { width: 0, height: 1 },
    scrollToFn: neverScroll,
    scrollMargin: listTop,
    estimateSize: () => ESTIMATED_CARD_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: keyOf,
  });
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = neverScrollOnResize;

  return (
    <div className="clip-list-pane" ref={paneRef}>
      <div className="clip-list-head" ref={headRef}>
        <div className="status-tabs" role="tablist">
          {STATUS_TABS.map((tab) => (
            <button
              key={tab.key}
              type="button"
              role="tab"
              aria-selected={tab.key === activeTab}
              className={tab.key === activeTab ? "status-tab status-tab--active" : "status-tab"}
              onClick={() => setActiveTab(tab.key)}
            >
              {tab.label}
            </button>
          ))}
        </div>
        <div className="clip-count">{shown.length} 件のクリップ</div>
      </div>
      {empty ? (
        <div className="clip-list-empty">データがありません。</div>
      ) : (
        <div ref={listRef} className="clip-list" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const clip = shown.at(item.index);
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="clip-list-row"
                style={{ transform: `translateY(${item.start - virtualizer.options.scrollMargin}px)` }}
              >
                <ClipCard
                  clip={clip}
                  selected={selectedClip !== null && isSameClip(selectedClip, clip)}
                  onSelect={onSelect}
                />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

// Drawn again only when its own inputs change, not on every change of App.
export default memo(ClipListPane);
