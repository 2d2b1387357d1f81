import {
  measureElement,
  observeElementRect,
  useVirtualizer,
  type Rect,
  type VirtualItem,
  type Virtualizer,
  type VirtualizerOptions,
} from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import { clipKey, type ClipColumn, type ClipList } from "./clipList";
import type { ListLoad } from "./clipStore";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipListPaneProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  // Until the stored clips have been read the list does not say how many there are, and unless
  // they have been read it does not say that there are none.
  listLoad: ListLoad;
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

// The virtualizer never scrolls the pane, neither to a card nor to make up for a card measured
// anew; the pane itself keeps in place the card being read (below).
function neverScroll() {}
const neverScrollOnResize = () => false;

// What the latest drawing of the list laid out: the clips shown, where each position stands
// (counted from the oldest clip), the list's height and where it starts in the pane.
interface Layout {
  shown: ClipColumn | null;
  measurements: readonly VirtualItem[];
  height: number;
  listTop: number;
}

// The card being read: the position of the card at the top of the view, in the column it was
// read in, and how far the view's top is below that card's top.
interface Anchor {
  positionKey: ClipColumn["positionKey"];
  position: number;
  below: number;
}

// Where the card at `position` starts in the pane's scrolled content: the list is drawn newest
// first, so its place is counted back from the list's end.
function cardTop({ measurements, height, listTop }: Layout, position: number): number {
  return listTop + height - measurements[position].end;
}

// The card at the top of the view, or none while the view shows the very top of the pane: there
// a clip that arrives shows at the top, and nothing is held in place.
function readAnchor(pane: HTMLDivElement, layout: Layout): Anchor | null {
  const { shown, measurements, height, listTop } = layout;
  if (!shown || shown.length === 0 || pane.scrollTop <= 0) return null;
  // How far the list's end (its oldest card) is below the view's top; the card read is the
  // oldest whose end reaches past that, found by halving the positions.
  const toEnd = height - (pane.scrollTop - listTop);
  let low = 0;
  let high = shown.length - 1;
  while (low < high) {
    const middle = Math.floor((low + high) / 2);
    if (measurements[middle].end >= toEnd) high = middle;
    else low = middle + 1;
  }
  return { positionKey: shown.positionKey, position: low, below: pane.scrollTop - cardTop(layout, low) };
}

// The page is not built with the React Compiler, so nothing memoises the virtualizer's answers
// behind its back; the pane reads them afresh on every render. The hook stands alone so that the
// compiler's rules, which leave alone whatever calls the virtualizer, still check the pane.
function usePaneVirtualizer(options: VirtualizerOptions<HTMLDivElement, Element>): PaneVirtualizer {
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer(options);
  useLayoutEffect(() => {
    virtualizer.shouldAdjustScrollPositionOnItemSizeChange = neverScrollOnResize;
  }, [virtualizer]);
  return virtualizer;
}

function ClipListPane({ clips, selectedClip, listLoad, activeTab, setActiveTab, onSelect }: ClipListPaneProps) {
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

  // What the virtualizer's callbacks and the pane's scrolling read of the latest drawing, the
  // card being read, and the report of the virtualizer's offset.
  const layout = useRef<Layout>({ shown: null, measurements: [], height: 0, listTop: 0 });
  const anchor = useRef<Anchor | null>(null);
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
        anchor.current = readAnchor(pane, layout.current);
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
  // - Sizes the webview reports (the virtualizer's ResizeObserver, whose callback measures each
  //   card with its entry) are drawn within that callback: the virtualizer then observes the
  //   cards the drawing brings from the next frame on. Drawn after the callback (from a
  //   microtask), the new cards would be observed at once, at the depth just reported, which the
  //   webview leaves for the next frame and logs as a loop.
  // - Any other change may come while React commits (a card measured as it is drawn), where
  //   flushSync cannot draw; it is drawn from a microtask.
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  // Set while the virtualizer takes a report; cleared by the change it brings, or after the
  // callback when the report changed nothing.
  const reporting = useRef(false);
  const measureCard = useCallback(
    (element: Element, entry: ResizeObserverEntry | undefined, instance: PaneVirtualizer) => {
      if (entry && !reporting.current) {
        reporting.current = true;
        queueMicrotask(() => (reporting.current = false));
      }
      return measureElement(element, entry, instance);
    },
    [],
  );
  const onChange = useCallback((_: unknown, sync: boolean) => {
    const fromReport = reporting.current;
    reporting.current = false;
    // A synchronous change the virtualizer draws itself.
    if (sync) return;
    if (fromReport) flushSync(redraw);
    else queueMicrotask(() => flushSync(redraw));
  }, []);

  const virtualizer = usePaneVirtualizer({
    onChange,
    count: (Math.floor(shown.length / POSITION_BLOCK) + 1) * POSITION_BLOCK,
    getScrollElement: () => paneRef.current,
    observeElementRect: observeRect,
    observeElementOffset: observeOffset,
    initialRect: { width: 0, height: viewHeight(0) },
    scrollToFn: neverScroll,
    estimateSize: () => ESTIMATED_CARD_HEIGHT,
    measureElement: measureCard,
    overscan: OVERSCAN,
    // The same function while clips only arrive; another tab or a list built afresh (an edit, the
    // start-up load) gives another, and the positions are laid out again with the sizes of their
    // clips.
    getItemKey: shown.positionKey,
  });

  const inRange = virtualizer.getVirtualItems();
  // The places of this drawing; the virtualizer makes a new array whenever they change.
  const measurements = virtualizer.measurementsCache;
  // The positions beyond the newest clip are not drawn and take no room.
  const height = shown.length > 0 ? measurements[shown.length - 1].end : 0;
  const items = inRange.filter((item) => item.index < shown.length).reverse();

  // Once the list is drawn: a card that arrived or was measured anew above the card being read
  // moves it down, and the pane is scrolled by as much, before the window shows it, so that the
  // card stays where it was. Another tab or a list built afresh starts from where the pane is.
  useLayoutEffect(() => {
    const drawn: Layout = { shown, measurements, height, listTop };
    layout.current = drawn;
    const pane = paneRef.current;
    if (!pane) return;
    const read = anchor.current;
    if (read && read.positionKey === shown.positionKey && read.position < shown.length) {
      const wanted = cardTop(drawn, read.position) + read.below;
      if (Math.abs(pane.scrollTop - wanted) >= 1) pane.scrollTop = wanted;
    }
    anchor.current = readAnchor(pane, drawn);
    reportOffset.current?.();
  }, [shown, measurements, height, listTop]);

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
        <div className="clip-count">{listLoad === "loading" ? "読み込み中…" : `${shown.length} 件のクリップ`}</div>
      </div>
      {empty ? (
        listLoad === "listed" && <div className="clip-list-empty">データがありません。</div>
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
