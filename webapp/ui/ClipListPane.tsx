import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import { clipKey, type ClipList } from "./clipList";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipListPaneProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  activeTab: StatusTabKey;
  setActiveTab: (key: StatusTabKey) => void;
  onSelect: (clip: ClipRecord) => void;
}

type PaneVirtualizer = Virtualizer<HTMLDivElement, Element>;

// Cards are drawn only near the visible part of the list, so a list of many thousands of clips
// costs no more to show than a short one. The estimate (a card with its margin) only places
// cards not measured yet; a measured size stays with its clip, whatever arrives, is edited or is
// shown in another tab meanwhile.
const ESTIMATED_CARD_HEIGHT = 108;
const OVERSCAN = 8;

// The virtualizer counts positions from the oldest clip, so that an arriving clip takes a new
// last position and every other clip keeps its position: only the new card is laid out. The list
// is drawn newest first, so a position's place is counted from the end of the list. The
// virtualizer holds a block of positions more than there are clips, the ones beyond the newest
// never drawn, so that its count changes once per block rather than per clip.
const POSITION_BLOCK = 1024;

// How much of the pane is in view. A pane that is not laid out (a hidden window, a test
// document) reports no height, and no card is in view; the list is then drawn as if only the
// pane's first pixel were, which draws the overscan's worth of cards at its top, whatever height
// the pane gets once it is shown.
function viewHeight(height: number): number {
  return Math.max(height, 1);
}

// The page never scrolls the pane, neither to a card nor to make up for a card measured anew
// above the view; only the person using it does.
function neverScroll() {}
const neverScrollOnResize = () => false;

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

  // What the virtualizer's callbacks read of the latest render, and the report of its offset.
  const layout = useRef({ height: 0, listTop: 0 });
  const reportOffset = useRef<(() => void) | null>(null);
  // The virtualizer's offset is where the bottom of the view stands, counted from the oldest end
  // of the list: the pane's own scroll position, turned round.
  const offsetOf = useCallback((pane: HTMLDivElement) => {
    const { height, listTop } = layout.current;
    return Math.max(0, height - (pane.scrollTop - listTop) - viewHeight(pane.clientHeight));
  }, []);
  const observeOffset = useCallback(
    (instance: PaneVirtualizer, report: (offset: number, isScrolling: boolean) => void) => {
      const pane = instance.scrollElement;
      if (!pane) return;
      let settle: ReturnType<typeof setTimeout> | undefined;
      const onScroll = () => {
        report(offsetOf(pane), true);
        clearTimeout(settle);
        settle = setTimeout(() => report(offsetOf(pane), false), 150);
      };
      reportOffset.current = () => report(offsetOf(pane), false);
      reportOffset.current();
      pane.addEventListener("scroll", onScroll, { passive: true });
      return () => {
        clearTimeout(settle);
        pane.removeEventListener("scroll", onScroll);
        reportOffset.current = null;
      };
    },
    [offsetOf],
  );
  // The offset depends on the view's height as much as on the scroll position.
  const observeRect = useCallback(
    (instance: PaneVirtualizer, report: (rect: Rect) => void) =>
      observeElementRect(instance, (rect) => {
        report({ width: rect.width, height: viewHeight(rect.height) });
        reportOffset.current?.();
      }),
    [],
  );

  // A card measured anew moves the cards below it: they are put in place at once, before anything
  // else can see the list, as they would be in a list of the page's own flow.
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const onChange = useCallback((_: unknown, sync: boolean) => {
    if (!sync) queueMicrotask(() => flushSync(redraw));
  }, []);

  // The page is not built with the React Compiler, so nothing memoises the virtualizer's answers
  // behind its back; this component reads them afresh on every render.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer({
    onChange,
    count: (Math.floor(shown.length / POSITION_BLOCK) + 1) * POSITION_BLOCK,
    getScrollElement: () => paneRef.current,
    observeElementRect: observeRect,
    observeElementOffset: observeOffset,
    initialRect: { width: 0, height: viewHeight(0) },
    scrollToFn: neverScroll,
    estimateSize: () => ESTIMATED_CARD_HEIGHT,
    overscan: OVERSCAN,
    // The same function while clips only arrive; another tab or a list built afresh (an edit, the
    // start-up load) gives another, and the positions are laid out again with the sizes of their
    // clips.
    getItemKey: shown.positionKey,
  });
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = neverScrollOnResize;

  const inRange = virtualizer.getVirtualItems();
  // The positions beyond the newest clip are not drawn and take no room.
  const height = shown.length > 0 ? virtualizer.measurementsCache[shown.length - 1].end : 0;
  layout.current.height = height;
  layout.current.listTop = listTop;
  useLayoutEffect(() => reportOffset.current?.(), [height, listTop]);
  const items = inRange.filter((item) => item.index < shown.length).reverse();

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
        <div ref={listRef} className="clip-list" style={{ height }}>
          {items.map((item) => {
            const clip = shown.at(shown.length - 1 - item.index);
            return (
              <div
                key={clipKey(clip)}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="clip-list-row"
                style={{ transform: `translateY(${height - item.end}px)` }}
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
